#include "users.h"

#include <algorithm>

#include "clock.h"
#include "text/turkish.h"

namespace kelvora::auth {

std::optional<std::string> validate(SignInForm& form) {
  form.email = text::trim(form.email);
  std::transform(form.email.begin(), form.email.end(), form.email.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c);
  });
  auto at = form.email.find('@');
  bool plain = std::none_of(form.email.begin(), form.email.end(),
                            [](unsigned char c) { return c <= ' ' || c == 0x7f || c == '<' || c == '>'; });
  if (at == std::string::npos || at == 0 || at + 1 == form.email.size() ||
      form.email.find('@', at + 1) != std::string::npos || form.email.size() > 254 || !plain) {
    return "Geçerli bir e-posta adresi girin.";
  }
  form.name = text::trim(form.name);
  if (form.name.size() > 200) return "Ad en fazla 200 bayt olabilir.";
  if (form.plan && *form.plan != "free" && *form.plan != "pro") return "Plan free ya da pro olmalı.";
  return std::nullopt;
}

std::int64_t sign_in(db::Database& db, const SignInForm& form, std::string_view provider) {
  db::Transaction tx(db);
  auto found = db.prepare("SELECT id FROM users WHERE email = ?");
  found.with(form.email);
  std::int64_t id = 0;
  if (found.step()) {
    id = found.integer(0);
    if (!form.name.empty()) db.prepare("UPDATE users SET name = ? WHERE id = ?").with(form.name, id).run();
    if (form.plan) db.prepare("UPDATE users SET plan = ? WHERE id = ?").with(*form.plan, id).run();
    if (form.connect_calendar) db.prepare("UPDATE users SET calendar_connected = 1 WHERE id = ?").with(id).run();
  } else {
    std::string name = form.name.empty() ? form.email.substr(0, form.email.find('@')) : form.name;
    db.prepare(
          "INSERT INTO users (email, name, provider, plan, calendar_connected, morning_brief_time, created_at)"
          " VALUES (?, ?, ?, ?, ?, '07:00', ?)")
        .with(form.email, name, provider, form.plan.value_or("free"), form.connect_calendar, utc_stamp(unix_now()))
        .run();
    id = db.last_insert_id();
  }
  tx.commit();
  return id;
}

}  // namespace kelvora::auth
