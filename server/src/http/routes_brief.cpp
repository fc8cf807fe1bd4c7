/*
 * Answers the daily brief from a single store call made for the server's local date. The reply
 * holds a spoken-style Turkish summary and, beside it, the events, pending tasks and recent
 * summaries.
 */
#include <kelvora/server/clock.h>

#include "records.h"
#include "routes.h"

namespace kelvora::http {

namespace {

constexpr int kBriefTasks = 10;
constexpr int kBriefNotes = 5;

// "Ada Su" gives "Ada". Without a space `find` returns npos and the whole name is kept; an empty
// name stays empty.
std::string first_name(const std::string& name) { return name.substr(0, name.find(' ')); }

// An unset `events` means no calendar is connected, which reads differently from zero events. With
// "Ada", 2 and 0 the text is "Merhaba Ada. Bugün takviminde 2 etkinlik var. Bekleyen görevin yok."
std::string summary_text(const std::string& name, std::optional<std::size_t> events, std::size_t tasks) {
  std::string text = name.empty() ? "Merhaba." : "Merhaba " + name + ".";
  if (!events) {
    text += " Google Takvim bağlı değil.";
  } else if (*events == 0) {
    text += " Bugün takviminde etkinlik yok.";
  } else {
    text += " Bugün takviminde ";
    text += std::to_string(*events);
    text += " etkinlik var.";
  }
  if (tasks == 0) {
    text += " Bekleyen görevin yok.";
  } else {
    text += ' ';
    text += std::to_string(tasks);
    text += " bekleyen görevin var.";
  }
  return text;
}

}  // namespace

void add_brief_routes(Api& api) {
  api.get("/brief/today", [](Call& call) {
    store::BriefData brief = call.store.brief(call.user_id, format_date(local_now().date), kBriefTasks, kBriefNotes);
    json events = json::array();
    for (const auto& event : brief.events) events.push_back({{"title", event.title}, {"start", event.start}});
    std::optional<std::size_t> event_count;
    if (brief.calendar_connected) event_count = brief.events.size();
    // The task number spoken is `pending_count`, not the length of the list, which is asked for
    // with a limit of 10.
    return Reply{200, json{{"summary_text", summary_text(first_name(brief.name), event_count,
                                                         static_cast<std::size_t>(brief.pending_count))},
                           {"calendar_events", events},
                           {"pending_tasks", brief.pending},
                           {"recent_summaries", brief.summaries}}};
  });
}

}  // namespace kelvora::http
