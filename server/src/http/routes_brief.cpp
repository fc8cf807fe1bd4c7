#include "records.h"
#include "routes.h"

namespace kelvora::http {

namespace {

constexpr int kBriefTasks = 10;
constexpr int kBriefNotes = 5;

std::string first_name(db::Database& db, std::int64_t user_id) {
  auto row = db.prepare("SELECT name FROM users WHERE id = ?");
  row.with(user_id);
  if (!row.step()) return {};
  std::string name = row.text(0);
  return name.substr(0, name.find(' '));
}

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
    json events = json::array();
    bool connected = calendar_connected(call.db, call.user_id);
    if (connected) {
      for (const auto& event : today_events(call.db, call.user_id)) {
        events.push_back({{"title", event["title"]}, {"start", event["start"]}});
      }
    }

    auto count = call.db.prepare("SELECT count(*) FROM tasks WHERE user_id = ? AND status = 'pending'");
    count.with(call.user_id);
    count.step();
    auto pending_count = static_cast<std::size_t>(count.integer(0));
    json pending = json::array();
    auto tasks = call.db.prepare(
        "SELECT content FROM tasks WHERE user_id = ? AND status = 'pending' ORDER BY coalesce(note_id, 0) DESC, id "
        "LIMIT ?");
    tasks.with(call.user_id, kBriefTasks);
    while (tasks.step()) pending.push_back(tasks.text(0));

    json summaries = json::array();
    auto notes =
        call.db.prepare("SELECT summary FROM notes WHERE user_id = ? AND summary != '' ORDER BY id DESC LIMIT ?");
    notes.with(call.user_id, kBriefNotes);
    while (notes.step()) summaries.push_back(notes.text(0));

    std::optional<std::size_t> event_count;
    if (connected) event_count = events.size();
    return Reply{200,
                 json{{"summary_text", summary_text(first_name(call.db, call.user_id), event_count, pending_count)},
                      {"calendar_events", events},
                      {"pending_tasks", pending},
                      {"recent_summaries", summaries}}};
  });
}

}  // namespace kelvora::http
