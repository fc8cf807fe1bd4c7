/*
 * Lists today's events and adds new ones, answering 428 to both when the user's calendar is not
 * connected. Adding checks the title, the times and the note in turn and returns the first
 * refusal, so the store sees only input that passed, though it may still refuse.
 */
#include <kelvora/server/clock.h>
#include <kelvora/server/text/turkish.h>

#include "records.h"
#include "routes.h"

namespace kelvora::http {

namespace {

constexpr std::size_t kMaxTitleBytes = 500;

Reply not_connected() { return failure(428, "Google Takvim bağlı değil."); }

Reply add_event(Call& call) {
  if (!call.store.calendar_connected(call.user_id)) return not_connected();
  auto title = string_field(call.body, "title");
  if (!title || text::trim(*title).empty()) return invalid("title", "Başlık boş olamaz.");
  // Counts bytes of the title as sent, before trimming: 251 letters "ş" take 502 bytes in UTF-8
  // and are refused.
  if (title->size() > kMaxTitleBytes) return invalid("title", "Başlık çok uzun.");
  auto start_text = string_field(call.body, "start");
  auto end_text = string_field(call.body, "end");
  // A missing field and an unreadable time both end as nullopt, and so share one message below.
  auto start = start_text ? parse_local(*start_text) : std::nullopt;
  auto end = end_text ? parse_local(*end_text) : std::nullopt;
  if (!start) return invalid("start", "Başlangıç zamanı YYYY-AA-GGTSS:DD biçiminde olmalı.");
  if (!end) return invalid("end", "Bitiş zamanı YYYY-AA-GGTSS:DD biçiminde olmalı.");
  // An end equal to the start passes.
  if (format_local(*end) < format_local(*start)) return invalid("end", "Bitiş zamanı başlangıçtan önce olamaz.");

  // A missing or null `note_id` makes an event without a note. The JSON type must be integer, so
  // "7" and 7.0 are both refused.
  std::optional<std::int64_t> note_id;
  if (call.body.contains("note_id") && !call.body["note_id"].is_null()) {
    const json& value = call.body["note_id"];
    if (!value.is_number_integer()) return invalid("note_id", "Not kimliği geçersiz.");
    note_id = value.get<std::int64_t>();
  }

  // The times are passed on as the client wrote them, not reformatted; parsing only checked them.
  // The creation stamp is made here.
  auto added = call.store.add_event(call.session(),
                                    {note_id, text::trim(*title), *start_text, *end_text, utc_stamp(unix_now())});
  if (auto* refusal = std::get_if<store::Refusal>(&added)) {
    return refused(*refusal, "Not bulunamadı.", "Bu not zaten takvime eklendi.");
  }
  return Reply{201, event_json(std::get<store::EventRecord>(added))};
}

}  // namespace

void add_calendar_routes(Api& api) {
  api.get("/calendar/today", [](Call& call) {
    if (!call.store.calendar_connected(call.user_id)) return not_connected();
    return Reply{200, array_of(call.store.events_on(call.user_id, format_date(local_now().date)), event_json)};
  });
  api.post("/calendar/events", add_event);
}

}  // namespace kelvora::http
