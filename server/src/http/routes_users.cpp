#include <cctype>

#include "records.h"
#include "routes.h"

namespace kelvora::http {

namespace {

// "07:00" or "07:00:00" (time fields may send seconds); kept as "07:00".
std::optional<std::string> brief_time(const std::string& text) {
  if (text.size() != 5 && text.size() != 8) return std::nullopt;
  auto two = [&](std::size_t at, int max) {
    return std::isdigit(static_cast<unsigned char>(text[at])) &&
           std::isdigit(static_cast<unsigned char>(text[at + 1])) &&
           (text[at] - '0') * 10 + (text[at + 1] - '0') <= max;
  };
  if (text[2] != ':' || !two(0, 23) || !two(3, 59)) return std::nullopt;
  if (text.size() == 8 && (text[5] != ':' || !two(6, 59))) return std::nullopt;
  return text.substr(0, 5);
}

}  // namespace

void add_user_routes(Api& api, const ServiceSettings& settings) {
  api.get("/users/me", [&settings](Call& call) {
    auto user = user_json(call.db, call.user_id, settings);
    if (!user) return signed_out();
    return Reply{200, *user};
  });

  api.patch("/users/me/brief-settings", [](Call& call) {
    db::Transaction tx(call.db);
    if (call.body.contains("morning_brief_time")) {
      const json& value = call.body["morning_brief_time"];
      std::optional<std::string> time;  // null or "" clears the time
      if (value.is_string() && !value.get<std::string>().empty()) {
        time = brief_time(value.get<std::string>());
        if (!time) return invalid("morning_brief_time", "Saat SS:DD biçiminde olmalı.");
      } else if (!value.is_null() && !value.is_string()) {
        return invalid("morning_brief_time", "Saat SS:DD biçiminde olmalı.");
      }
      call.db.prepare("UPDATE users SET morning_brief_time = ? WHERE id = ?").with(time, call.user_id).run();
    }
    if (call.body.contains("continuous_listening_enabled")) {
      const json& value = call.body["continuous_listening_enabled"];
      if (!value.is_boolean()) {
        return invalid("continuous_listening_enabled", "Sürekli dinleme true ya da false olmalı.");
      }
      call.db.prepare("UPDATE users SET continuous_listening_enabled = ? WHERE id = ?")
          .with(value.get<bool>(), call.user_id)
          .run();
    }
    tx.commit();
    return Reply{200, json{{"brief_settings", brief_settings_json(call.db, call.user_id)}}};
  });

  // Everything of the user goes with the row: the schema cascades to tokens,
  // tickets, categories, transcripts, notes, tasks, events and usage.
  api.del("/users/me", [](Call& call) {
    call.db.prepare("DELETE FROM users WHERE id = ?").with(call.user_id).run();
    return Reply{200, json{{"message", "Hesabın ve tüm verilerin silindi."}}};
  });
}

}  // namespace kelvora::http
