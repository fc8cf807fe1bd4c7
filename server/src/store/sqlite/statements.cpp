#include "statements.h"

#include <kelvora/server/clock.h>

#include "crypto.h"

namespace kelvora::store::sqlite {

const char* const kTranscriptColumns =
    "t.id, t.raw_text, t.source, t.status, t.suggested_category, t.created_at, t.updated_at, c.id, c.name";

TranscriptRecord transcript_row(const db::Statement& row) {
  TranscriptRecord record{row.integer(0),       row.text(1), row.text(2), row.text(3),
                          row.optional_text(4), row.text(5), row.text(6), std::nullopt};
  if (!row.is_null(7)) record.category = CategoryRef{row.integer(7), row.text(8)};
  return record;
}

const char* const kTaskColumns = "id, note_id, content, status, due_date, created_at";

TaskRecord task_row(const db::Statement& row) {
  return {row.integer(0), row.optional_integer(1), row.text(2), row.text(3), row.optional_text(4), row.text(5)};
}

const char* const kEventColumns = "id, note_id, title, start, \"end\", created_at";

EventRecord event_row(const db::Statement& row) {
  return {row.integer(0), row.optional_integer(1), row.text(2), row.text(3), row.text(4), row.text(5)};
}

std::optional<std::int64_t> authenticated_user(db::Database& db, std::string_view access_token) {
  if (access_token.empty()) return std::nullopt;
  auto found = db.prepare("SELECT user_id FROM tokens WHERE hash = ? AND kind = 'access' AND expires_at > ?");
  found.with(sha256_hex(access_token), unix_now());
  if (!found.step()) return std::nullopt;
  return found.integer(0);
}

bool still_signed_in(db::Database& db, const Session& session) {
  return authenticated_user(db, session.access_token) == session.user_id;
}

std::optional<TranscriptDetail> transcript_detail(db::Database& db, std::int64_t user_id, std::int64_t id) {
  auto row = db.prepare(std::string("SELECT ") + kTranscriptColumns +
                        " FROM transcripts t LEFT JOIN categories c ON c.id = t.category_id"
                        " WHERE t.id = ? AND t.user_id = ?");
  row.with(id, user_id);
  if (!row.step()) return std::nullopt;
  TranscriptDetail detail{transcript_row(row), std::nullopt, std::nullopt};

  auto note = db.prepare("SELECT id, summary, calendar_candidate, created_at FROM notes WHERE transcript_id = ?");
  note.with(id);
  if (!note.step()) return detail;
  NoteRecord record{note.integer(0), note.text(1), {}, note.optional_text(2), note.text(3)};
  auto task = db.prepare(std::string("SELECT ") + kTaskColumns + " FROM tasks WHERE note_id = ? ORDER BY id");
  task.with(record.id);
  while (task.step()) record.tasks.push_back(task_row(task));

  auto event = db.prepare(std::string("SELECT ") + kEventColumns + " FROM calendar_events WHERE note_id = ?");
  event.with(record.id);
  if (event.step()) detail.event = event_row(event);
  detail.note = std::move(record);
  return detail;
}

}  // namespace kelvora::store::sqlite
