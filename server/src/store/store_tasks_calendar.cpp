// Tasks, calendar events and the daily brief's reads.
#include "store.h"

namespace kelvora::store {

std::vector<TaskRecord> Store::tasks(std::int64_t user_id, const std::string& status) {
  return database_->read([&](Statements& s) { return s.tasks(user_id, status); });
}

Outcome<TaskRecord> Store::set_task_status(const Session& session, std::int64_t id, const std::string& status) {
  return database_->write([&](Statements& s) -> Outcome<TaskRecord> {
    // Checked inside the write, so the sign-in check and the change belong to one transaction.
    if (!signed_in(s, session)) return Refusal::kSignedOut;
    auto task = s.set_task_status(session.user_id, id, status);
    // Empty when the user has no task with this id.
    if (!task) return Refusal::kNotFound;
    return *task;
  });
}

bool Store::calendar_connected(std::int64_t user_id) {
  return database_->read([&](Statements& s) { return s.calendar_connected(user_id); });
}

std::vector<EventRecord> Store::events_on(std::int64_t user_id, const std::string& date) {
  return database_->read([&](Statements& s) { return s.events_on(user_id, date); });
}

Outcome<EventRecord> Store::add_event(const Session& session, const NewEvent& event) {
  return database_->write([&](Statements& s) -> Outcome<EventRecord> {
    if (!signed_in(s, session)) return Refusal::kSignedOut;
    // An event without a note skips both checks, so a user may add any number of those.
    if (event.note_id) {
      // An empty result means the user has no such note, while 0 means the note is theirs and
      // still free. Count and insert share the transaction, which keeps the rule of one event per
      // note.
      auto events = s.note_event_count(session.user_id, *event.note_id);
      if (!events) return Refusal::kNotFound;
      if (*events > 0) return Refusal::kConflict;
    }
    return s.insert_event(session.user_id, event);
  });
}

BriefData Store::brief(std::int64_t user_id, const std::string& date, int tasks, int summaries) {
  return database_->read([&](Statements& s) {
    // All parts are gathered in one read call.
    BriefData brief;
    brief.name = s.user_name(user_id).value_or("");
    brief.calendar_connected = s.calendar_connected(user_id);
    // Without a connected calendar the events stay empty, even if some are stored for the date.
    if (brief.calendar_connected) brief.events = s.events_on(user_id, date);
    // Counts all pending tasks, while the list below holds at most `tasks` of them, so the count
    // can be larger than the list.
    brief.pending_count = s.pending_task_count(user_id);
    brief.pending = s.pending_tasks(user_id, tasks);
    brief.summaries = s.newest_summaries(user_id, summaries);
    return brief;
  });
}

}  // namespace kelvora::store
