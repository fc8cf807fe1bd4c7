// Tasks, calendar events and the daily brief's reads.
#include "statements.h"
#include "database.h"

namespace kelvora::store {

namespace {

using pg::Bytes;

// A user id with no row reads as not connected, and the row count is tested first so that no value
// is read from an empty result. It takes the caller's connection, which lets brief use it inside a
// read that is already open.
bool connected(pg::Connection& conn, std::int64_t user_id) {
  auto row = conn.query("SELECT calendar_connected FROM users WHERE id = $1", user_id);
  return row.rows() > 0 && row.integer(0, 0) != 0;
}

// The first ten characters of start must equal date, so an event starting "2024-05-01T09:30" is
// found for "2024-05-01". Events with the same start come in id order.
std::vector<EventRecord> events(pg::Connection& conn, std::int64_t user_id, const std::string& date) {
  // Byte order for the times, as SQLite compares them.
  auto rows = conn.query(std::string("SELECT ") + postgres::kEventColumns +
                             " FROM calendar_events WHERE user_id = $1 AND substr(start, 1, 10) = $2"
                             " ORDER BY start COLLATE \"C\", id",
                         user_id, date);
  std::vector<EventRecord> found;
  for (int i = 0; i < rows.rows(); ++i) found.push_back(postgres::event_row(rows, i));
  return found;
}

}  // namespace

std::vector<TaskRecord> PostgresStore::tasks(std::int64_t user_id, const std::string& status) {
  return pool_.read([&](pg::Connection& conn) {
    // In a descending sort PostgreSQL puts NULL first, so coalesce turns a missing note_id into 0
    // and those tasks come last: notes 7, NULL and 9 come out as 9, 7, NULL. Tasks of one note
    // keep ascending id order.
    auto rows = conn.query(std::string("SELECT ") + postgres::kTaskColumns +
                               " FROM tasks WHERE user_id = $1 AND ($2 = '' OR status = $2)"
                               " ORDER BY coalesce(note_id, 0) DESC, id",
                           user_id, status);
    std::vector<TaskRecord> found;
    for (int i = 0; i < rows.rows(); ++i) found.push_back(postgres::task_row(rows, i));
    return found;
  });
}

Outcome<TaskRecord> PostgresStore::set_task_status(const Session& session, std::int64_t id, const std::string& status) {
  return pool_.write([&](pg::Connection& conn, pg::Transaction& tx) -> Outcome<TaskRecord> {
    if (!postgres::lock_session(conn, session)) return Refusal::kSignedOut;
    // The owner is part of the UPDATE's condition, so a task of another user and an id that
    // doesn't exist both change no row and both end as kNotFound. RETURNING hands back the changed
    // row without a second read.
    auto row = conn.query(
        std::string("UPDATE tasks SET status = $1 WHERE id = $2 AND user_id = $3 RETURNING ") + postgres::kTaskColumns,
        status, id, session.user_id);
    if (row.rows() == 0) return Refusal::kNotFound;
    TaskRecord task = postgres::task_row(row, 0);
    tx.commit();
    return task;
  });
}

bool PostgresStore::calendar_connected(std::int64_t user_id) {
  return pool_.read([&](pg::Connection& conn) { return connected(conn, user_id); });
}

std::vector<EventRecord> PostgresStore::events_on(std::int64_t user_id, const std::string& date) {
  return pool_.read([&](pg::Connection& conn) { return events(conn, user_id, date); });
}

Outcome<EventRecord> PostgresStore::add_event(const Session& session, const NewEvent& event) {
  return pool_.write([&](pg::Connection& conn, pg::Transaction& tx) -> Outcome<EventRecord> {
    if (!postgres::lock_session(conn, session)) return Refusal::kSignedOut;
    if (event.note_id) {
      // One query answers two questions: no row means the note is missing or belongs to someone
      // else, and a count above zero means it already has an event. An event without a note skips
      // both checks.
      auto note = conn.query(
          "SELECT (SELECT count(*) FROM calendar_events WHERE note_id = notes.id) FROM notes"
          " WHERE id = $1 AND user_id = $2",
          *event.note_id, session.user_id);
      if (note.rows() == 0) return Refusal::kNotFound;
      if (note.integer(0, 0) > 0) return Refusal::kConflict;
    }
    // The column name "end" needs its quotes because END is a reserved word in PostgreSQL.
    auto row =
        conn.query(std::string("INSERT INTO calendar_events (user_id, note_id, title, start, \"end\", created_at)"
                               " VALUES ($1, $2, $3, $4, $5, $6) RETURNING ") +
                       postgres::kEventColumns,
                   session.user_id, event.note_id, Bytes{event.title}, event.start, event.end, event.created_at);
    EventRecord made = postgres::event_row(row, 0);
    tx.commit();
    return made;
  });
}

// The arguments tasks and summaries cap the lists, while pending_count covers every pending task:
// with 12 pending and tasks = 5, the brief holds 5 texts and a count of 12.
BriefData PostgresStore::brief(std::int64_t user_id, const std::string& date, int tasks, int summaries) {
  return pool_.read([&](pg::Connection& conn) {
    BriefData brief;
    auto name = conn.query("SELECT name FROM users WHERE id = $1", user_id);
    if (name.rows() > 0) brief.name = name.text(0, 0);
    brief.calendar_connected = connected(conn, user_id);
    if (brief.calendar_connected) brief.events = events(conn, user_id, date);
    auto count = conn.query("SELECT count(*) FROM tasks WHERE user_id = $1 AND status = 'pending'", user_id);
    // An aggregate without GROUP BY returns exactly one row, even for no tasks, so row 0 can be
    // read unchecked.
    brief.pending_count = count.integer(0, 0);
    // Keep this order the same as in tasks(), so that the brief shows the head of that list.
    auto pending = conn.query(
        "SELECT content FROM tasks WHERE user_id = $1 AND status = 'pending' ORDER BY coalesce(note_id, 0) DESC, id"
        " LIMIT $2",
        user_id, tasks);
    for (int i = 0; i < pending.rows(); ++i) brief.pending.push_back(pending.text(i, 0));
    auto notes =
        conn.query("SELECT summary FROM notes WHERE user_id = $1 AND summary <> ''::bytea ORDER BY id DESC LIMIT $2",
                   user_id, summaries);
    for (int i = 0; i < notes.rows(); ++i) brief.summaries.push_back(notes.text(i, 0));
    return brief;
  });
}

}  // namespace kelvora::store
