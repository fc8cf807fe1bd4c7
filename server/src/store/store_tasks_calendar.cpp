// Tasks, calendar events and the daily brief's reads.
#include "sqlite/statements.h"
#include "sqlite/database.h"

namespace kelvora::store {

namespace {

bool connected(db::Database& db, std::int64_t user_id) {
  auto row = db.prepare("SELECT calendar_connected FROM users WHERE id = ?");
  row.with(user_id);
  return row.step() && row.integer(0) != 0;
}

std::vector<EventRecord> events(db::Database& db, std::int64_t user_id, const std::string& date) {
  auto rows = db.prepare(std::string("SELECT ") + sqlite::kEventColumns +
                         " FROM calendar_events WHERE user_id = ? AND substr(start, 1, 10) = ? ORDER BY start, id");
  rows.with(user_id, date);
  std::vector<EventRecord> found;
  while (rows.step()) found.push_back(sqlite::event_row(rows));
  return found;
}

}  // namespace

std::vector<TaskRecord> SqliteStore::tasks(std::int64_t user_id, const std::string& status) {
  auto db = pool_.acquire();
  auto rows = db->prepare(std::string("SELECT ") + sqlite::kTaskColumns +
                          " FROM tasks WHERE user_id = ?1 AND (?2 = '' OR status = ?2)"
                          " ORDER BY coalesce(note_id, 0) DESC, id");
  rows.with(user_id, status);
  std::vector<TaskRecord> found;
  while (rows.step()) found.push_back(sqlite::task_row(rows));
  return found;
}

Outcome<TaskRecord> SqliteStore::set_task_status(const Session& session, std::int64_t id, const std::string& status) {
  auto db = pool_.acquire();
  db::Transaction tx(*db);
  if (!sqlite::still_signed_in(*db, session)) return Refusal::kSignedOut;
  auto row = db->prepare(std::string("UPDATE tasks SET status = ? WHERE id = ? AND user_id = ? RETURNING ") +
                         sqlite::kTaskColumns);
  row.with(status, id, session.user_id);
  if (!row.step()) return Refusal::kNotFound;
  TaskRecord task = sqlite::task_row(row);
  row.run();
  tx.commit();
  return task;
}

bool SqliteStore::calendar_connected(std::int64_t user_id) {
  auto db = pool_.acquire();
  return connected(*db, user_id);
}

std::vector<EventRecord> SqliteStore::events_on(std::int64_t user_id, const std::string& date) {
  auto db = pool_.acquire();
  return events(*db, user_id, date);
}

Outcome<EventRecord> SqliteStore::add_event(const Session& session, const NewEvent& event) {
  auto db = pool_.acquire();
  db::Transaction tx(*db);
  if (!sqlite::still_signed_in(*db, session)) return Refusal::kSignedOut;
  if (event.note_id) {
    auto note = db->prepare(
        "SELECT (SELECT count(*) FROM calendar_events WHERE note_id = notes.id) FROM notes WHERE id = ? AND user_id = "
        "?");
    note.with(*event.note_id, session.user_id);
    if (!note.step()) return Refusal::kNotFound;
    if (note.integer(0) > 0) return Refusal::kConflict;
  }
  auto row = db->prepare(std::string("INSERT INTO calendar_events (user_id, note_id, title, start, \"end\", created_at)"
                                     " VALUES (?, ?, ?, ?, ?, ?) RETURNING ") +
                         sqlite::kEventColumns);
  row.with(session.user_id, event.note_id, event.title, event.start, event.end, event.created_at);
  row.step();
  EventRecord made = sqlite::event_row(row);
  row.run();
  tx.commit();
  return made;
}

BriefData SqliteStore::brief(std::int64_t user_id, const std::string& date, int tasks, int summaries) {
  auto db = pool_.acquire();
  BriefData brief;
  auto name = db->prepare("SELECT name FROM users WHERE id = ?");
  name.with(user_id);
  if (name.step()) brief.name = name.text(0);
  brief.calendar_connected = connected(*db, user_id);
  if (brief.calendar_connected) brief.events = events(*db, user_id, date);

  auto count = db->prepare("SELECT count(*) FROM tasks WHERE user_id = ? AND status = 'pending'");
  count.with(user_id);
  count.step();
  brief.pending_count = count.integer(0);
  auto pending = db->prepare(
      "SELECT content FROM tasks WHERE user_id = ? AND status = 'pending' ORDER BY coalesce(note_id, 0) DESC, id "
      "LIMIT ?");
  pending.with(user_id, tasks);
  while (pending.step()) brief.pending.push_back(pending.text(0));

  auto notes = db->prepare("SELECT summary FROM notes WHERE user_id = ? AND summary != '' ORDER BY id DESC LIMIT ?");
  notes.with(user_id, summaries);
  while (notes.step()) brief.summaries.push_back(notes.text(0));
  return brief;
}

}  // namespace kelvora::store
