/*
 * Registers the routes by which signed-in users read, adjust and delete their own account under
 * /users/me. The handlers share no state of their own: what they need comes from the Call, and
 * what the store answers becomes a Reply, a refusal going through refused(). The settings change
 * is checked in full before the store is asked to write, so one bad field leaves the other
 * unwritten too.
 */
#include <cctype>

#include <kelvora/server/clock.h>

#include "records.h"
#include "routes.h"

namespace kelvora::http {

namespace {

// "07:00" or "07:00:00" (time fields may send seconds); kept as "07:00".
std::optional<std::string> brief_time(const std::string& text) {
  // The length test comes first because the fixed positions read below, up to index 7, exist only
  // in texts of 5 or 8 characters.
  if (text.size() != 5 && text.size() != 8) return std::nullopt;
  // Reads two digits at the given position and compares them with max: "24" at 0 gives 2 * 10 + 4
  // = 24, above 23, so "24:00" is refused. The cast matters because isdigit is undefined for
  // negative char values, which non-ASCII bytes can be.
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
  // settings is captured by reference, so it must outlive the handlers.
  api.get("/users/me", [&settings](Call& call) {
    auto user = call.store.user(call.user_id, month_key(local_now()));
    if (!user) return signed_out();
    return Reply{200, user_json(*user, settings)};
  });

  api.patch("/users/me/brief-settings", [](Call& call) {
    // A member is assigned only when its key is in the body, so an absent key stays distinct from
    // a null that clears the time.
    store::BriefSettingsChange change;
    if (call.body.contains("morning_brief_time")) {
      const json& value = call.body["morning_brief_time"];
      std::optional<std::string> time;  // null or "" clears the time
      if (value.is_string() && !value.get<std::string>().empty()) {
        time = brief_time(value.get<std::string>());
        if (!time) return invalid("morning_brief_time", "Saat SS:DD biçiminde olmalı.");
      } else if (!value.is_null() && !value.is_string()) {
        return invalid("morning_brief_time", "Saat SS:DD biçiminde olmalı.");
      }
      change.morning_brief_time = time;
    }
    if (call.body.contains("continuous_listening_enabled")) {
      const json& value = call.body["continuous_listening_enabled"];
      if (!value.is_boolean()) {
        return invalid("continuous_listening_enabled", "Sürekli dinleme true ya da false olmalı.");
      }
      change.continuous_listening_enabled = value.get<bool>();
    }
    auto changed = call.store.change_brief_settings(call.session(), change);
    if (auto* refusal = std::get_if<store::Refusal>(&changed)) return refused(*refusal, "");
    return Reply{200, json{{"brief_settings", brief_settings_json(std::get<store::BriefSettings>(changed))}}};
  });

  api.del("/users/me", [](Call& call) {
    auto deleted = call.store.delete_user(call.session());
    if (auto* refusal = std::get_if<store::Refusal>(&deleted)) return refused(*refusal, "");
    return Reply{200, json{{"message", "Hesabın ve tüm verilerin silindi."}}};
  });
}

}  // namespace kelvora::http
