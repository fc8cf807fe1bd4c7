#include "clock.h"
#include "records.h"
#include "routes.h"
#include "text/turkish.h"

namespace kelvora::http {

namespace {

constexpr std::size_t kMaxTitleBytes = 500;

Reply not_connected() { return failure(428, "Google Takvim bağlı değil."); }

Reply add_event(Call& call) {
  if (!calendar_connected(call.db, call.user_id)) return not_connected();
  auto title = string_field(call.body, "title");
  if (!title || text::trim(*title).empty()) return invalid("title", "Başlık boş olamaz.");
  if (title->size() > kMaxTitleBytes) return invalid("title", "Başlık çok uzun.");
  auto start_text = string_field(call.body, "start");
  auto end_text = string_field(call.body, "end");
  auto start = start_text ? parse_local(*start_text) : std::nullopt;
  auto end = end_text ? parse_local(*end_text) : std::nullopt;
  if (!start) return invalid("start", "Başlangıç zamanı YYYY-AA-GGTSS:DD biçiminde olmalı.");
  if (!end) return invalid("end", "Bitiş zamanı YYYY-AA-GGTSS:DD biçiminde olmalı.");
  if (format_local(*end) < format_local(*start)) return invalid("end", "Bitiş zamanı başlangıçtan önce olamaz.");

  std::optional<std::int64_t> note_id;
  if (call.body.contains("note_id") && !call.body["note_id"].is_null()) {
    const json& value = call.body["note_id"];
    if (!value.is_number_integer()) return invalid("note_id", "Not kimliği geçersiz.");
    note_id = value.get<std::int64_t>();
  }

  db::Transaction tx(call.db);
  if (note_id) {
    auto note = call.db.prepare(
        "SELECT (SELECT count(*) FROM calendar_events WHERE note_id = notes.id) FROM notes WHERE id = ? AND user_id = "
        "?");
    note.with(*note_id, call.user_id);
    if (!note.step()) return failure(404, "Not bulunamadı.");
    if (note.integer(0) > 0) return failure(409, "Bu not zaten takvime eklendi.");
  }
  call.db
      .prepare(
          "INSERT INTO calendar_events (user_id, note_id, title, start, \"end\", created_at) VALUES (?, ?, ?, ?, ?, ?)")
      .with(call.user_id, note_id, text::trim(*title), *start_text, *end_text, utc_stamp(unix_now()))
      .run();
  std::int64_t id = call.db.last_insert_id();
  tx.commit();
  auto row = call.db.prepare(std::string("SELECT ") + kEventColumns + " FROM calendar_events WHERE id = ?");
  row.with(id);
  row.step();
  return Reply{201, event_json(row)};
}

}  // namespace

void add_calendar_routes(Api& api) {
  api.get("/calendar/today", [](Call& call) {
    if (!calendar_connected(call.db, call.user_id)) return not_connected();
    return Reply{200, today_events(call.db, call.user_id)};
  });
  api.post("/calendar/events", add_event);
}

}  // namespace kelvora::http
