#include "records.h"

#include "clock.h"

namespace kelvora::http {

namespace {

json optional_string(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

}  // namespace

const char* const kTranscriptColumns =
    "t.id, t.raw_text, t.source, t.status, t.suggested_category, t.created_at, t.updated_at, c.id, c.name";

json transcript_json(const db::Statement& row) {
  json category = nullptr;
  if (!row.is_null(7)) category = json{{"id", row.integer(7)}, {"name", row.text(8)}};
  return json{{"id", row.integer(0)},      {"raw_text", row.text(1)},
              {"source", row.text(2)},     {"status", row.text(3)},
              {"category", category},      {"suggested_category", optional_string(row.optional_text(4))},
              {"created_at", row.text(5)}, {"updated_at", row.text(6)}};
}

const char* const kTaskColumns = "id, note_id, content, status, due_date, created_at";

json task_json(const db::Statement& row) {
  return json{{"id", row.integer(0)},
              {"note_id", row.is_null(1) ? json(nullptr) : json(row.integer(1))},
              {"content", row.text(2)},
              {"status", row.text(3)},
              {"due_date", optional_string(row.optional_text(4))},
              {"created_at", row.text(5)}};
}

const char* const kEventColumns = "id, note_id, title, start, \"end\", created_at";

json event_json(const db::Statement& row) {
  return json{{"id", row.integer(0)}, {"note_id", row.is_null(1) ? json(nullptr) : json(row.integer(1))},
              {"title", row.text(2)}, {"start", row.text(3)},
              {"end", row.text(4)},   {"created_at", row.text(5)}};
}

std::int64_t ai_used_this_month(db::Database& db, std::int64_t user_id) {
  auto used = db.prepare("SELECT used FROM ai_usage WHERE user_id = ? AND month = ?");
  used.with(user_id, month_key(local_now()));
  return used.step() ? used.integer(0) : 0;
}

json brief_settings_json(db::Database& db, std::int64_t user_id) {
  auto row = db.prepare("SELECT morning_brief_time, continuous_listening_enabled FROM users WHERE id = ?");
  row.with(user_id);
  json settings = json::object();
  if (!row.step()) return settings;
  // A cleared time is left out, as the pages expect for "not set".
  if (auto time = row.optional_text(0)) settings["morning_brief_time"] = *time;
  settings["continuous_listening_enabled"] = row.integer(1) != 0;
  return settings;
}

std::optional<json> user_json(db::Database& db, std::int64_t user_id, const ServiceSettings& settings) {
  auto row =
      db.prepare("SELECT id, name, email, provider, plan, calendar_connected, created_at FROM users WHERE id = ?");
  row.with(user_id);
  if (!row.step()) return std::nullopt;
  std::string plan = row.text(4);
  return json{
      {"id", row.integer(0)},
      {"name", row.text(1)},
      {"email", row.text(2)},
      {"provider", row.text(3)},
      {"calendar_connected", row.integer(5) != 0},
      {"created_at", row.text(6)},
      {"entitlements",
       {{"plan", plan}, {"ai", {{"used", ai_used_this_month(db, user_id)}, {"limit", ai_limit(plan, settings)}}}}},
      {"brief_settings", brief_settings_json(db, user_id)}};
}

std::optional<json> transcript_detail(db::Database& db, std::int64_t user_id, std::int64_t id) {
  auto row = db.prepare(std::string("SELECT ") + kTranscriptColumns +
                        " FROM transcripts t LEFT JOIN categories c ON c.id = t.category_id"
                        " WHERE t.id = ? AND t.user_id = ?");
  row.with(id, user_id);
  if (!row.step()) return std::nullopt;
  json detail = transcript_json(row);
  detail["note"] = nullptr;
  detail["calendarEvent"] = nullptr;

  auto note = db.prepare("SELECT id, summary, calendar_candidate, created_at FROM notes WHERE transcript_id = ?");
  note.with(id);
  if (!note.step()) return detail;
  std::int64_t note_id = note.integer(0);
  json tasks = json::array();
  auto task = db.prepare(std::string("SELECT ") + kTaskColumns + " FROM tasks WHERE note_id = ? ORDER BY id");
  task.with(note_id);
  while (task.step()) tasks.push_back(task_json(task));
  auto candidate = note.optional_text(2);
  detail["note"] = json{{"id", note_id},
                        {"summary", note.text(1)},
                        {"tasks", tasks},
                        {"calendar_candidate", candidate ? json::parse(*candidate) : json(nullptr)},
                        {"created_at", note.text(3)}};

  auto event = db.prepare(std::string("SELECT ") + kEventColumns + " FROM calendar_events WHERE note_id = ?");
  event.with(note_id);
  if (event.step()) detail["calendarEvent"] = event_json(event);
  return detail;
}

bool calendar_connected(db::Database& db, std::int64_t user_id) {
  auto row = db.prepare("SELECT calendar_connected FROM users WHERE id = ?");
  row.with(user_id);
  return row.step() && row.integer(0) != 0;
}

json today_events(db::Database& db, std::int64_t user_id) {
  auto rows = db.prepare(std::string("SELECT ") + kEventColumns +
                         " FROM calendar_events WHERE user_id = ? AND substr(start, 1, 10) = ? ORDER BY start, id");
  rows.with(user_id, format_date(local_now().date));
  json events = json::array();
  while (rows.step()) events.push_back(event_json(rows));
  return events;
}

}  // namespace kelvora::http
