#include "statements.h"

#include <kelvora/server/clock.h>

#include "crypto.h"

namespace kelvora::store::postgres {

const char* const kTranscriptColumns =
    "t.id, t.raw_text, t.source, t.status, t.suggested_category, t.created_at, t.updated_at, c.id, c.name";

TranscriptRecord transcript_row(const pg::Result& rows, int row) {
  TranscriptRecord record{rows.integer(row, 0),       rows.text(row, 1), rows.text(row, 2), rows.text(row, 3),
                          rows.optional_text(row, 4), rows.text(row, 5), rows.text(row, 6), std::nullopt};
  if (!rows.is_null(row, 7)) record.category = CategoryRef{rows.integer(row, 7), rows.text(row, 8)};
  return record;
}

const char* const kTaskColumns = "id, note_id, content, status, due_date, created_at";

TaskRecord task_row(const pg::Result& rows, int row) {
  return {rows.integer(row, 0), rows.optional_integer(row, 1), rows.text(row, 2),
          rows.text(row, 3),    rows.optional_text(row, 4),    rows.text(row, 5)};
}

const char* const kEventColumns = "id, note_id, title, start, \"end\", created_at";

EventRecord event_row(const pg::Result& rows, int row) {
  return {rows.integer(row, 0), rows.optional_integer(row, 1), rows.text(row, 2), rows.text(row, 3), rows.text(row, 4),
          rows.text(row, 5)};
}

std::optional<std::int64_t> authenticated_user(pg::Connection& conn, std::string_view access_token) {
  if (access_token.empty()) return std::nullopt;
  auto found = conn.query("SELECT user_id FROM tokens WHERE hash = $1 AND kind = 'access' AND expires_at > $2",
                          sha256_hex(access_token), unix_now());
  if (found.rows() == 0) return std::nullopt;
  return found.integer(0, 0);
}

bool lock_session(pg::Connection& conn, const Session& session) {
  if (session.access_token.empty()) return false;
  auto found = conn.query(
      "SELECT 1 FROM users u WHERE u.id = $1 AND EXISTS (SELECT 1 FROM tokens t WHERE t.hash = $2 AND t.user_id = u.id"
      " AND t.kind = 'access' AND t.expires_at > $3) FOR UPDATE",
      session.user_id, sha256_hex(session.access_token), unix_now());
  return found.rows() == 1;
}

std::optional<TranscriptDetail> transcript_detail(pg::Connection& conn, std::int64_t user_id, std::int64_t id) {
  auto row = conn.query(std::string("SELECT ") + kTranscriptColumns +
                            " FROM transcripts t LEFT JOIN categories c ON c.id = t.category_id"
                            " WHERE t.id = $1 AND t.user_id = $2",
                        id, user_id);
  if (row.rows() == 0) return std::nullopt;
  TranscriptDetail detail{transcript_row(row, 0), std::nullopt, std::nullopt};

  auto note = conn.query("SELECT id, summary, calendar_candidate, created_at FROM notes WHERE transcript_id = $1", id);
  if (note.rows() == 0) return detail;
  NoteRecord record{note.integer(0, 0), note.text(0, 1), {}, note.optional_text(0, 2), note.text(0, 3)};
  auto tasks =
      conn.query(std::string("SELECT ") + kTaskColumns + " FROM tasks WHERE note_id = $1 ORDER BY id", record.id);
  for (int i = 0; i < tasks.rows(); ++i) record.tasks.push_back(task_row(tasks, i));
  auto event =
      conn.query(std::string("SELECT ") + kEventColumns + " FROM calendar_events WHERE note_id = $1", record.id);
  if (event.rows() > 0) detail.event = event_row(event, 0);
  detail.note = std::move(record);
  return detail;
}

}  // namespace kelvora::store::postgres
