// The user's record, brief settings and the account's deletion.
#include "store.h"

namespace kelvora::store {

std::optional<UserRecord> Store::user(std::int64_t user_id, const std::string& month) {
  return database_->read([&](Statements& s) { return s.user(user_id, month); });
}

Outcome<BriefSettings> Store::change_brief_settings(const Session& session, const BriefSettingsChange& change) {
  return database_->write([&](Statements& s) -> Outcome<BriefSettings> {
    if (!signed_in(s, session)) return Refusal::kSignedOut;
    if (change.morning_brief_time) s.set_morning_brief_time(session.user_id, *change.morning_brief_time);
    if (change.continuous_listening_enabled) {
      s.set_continuous_listening(session.user_id, *change.continuous_listening_enabled);
    }
    return s.brief_settings(session.user_id);
  });
}

Outcome<Done> Store::delete_user(const Session& session) {
  return database_->write([&](Statements& s) -> Outcome<Done> {
    if (!signed_in(s, session)) return Refusal::kSignedOut;
    // The schema cascades to tokens, tickets, categories, transcripts,
    // notes, tasks, events, usage and idempotency keys.
    s.delete_user(session.user_id);
    return Done{};
  });
}

}  // namespace kelvora::store
