#include "sqlite/statements.h"
#include "sqlite/database.h"

namespace kelvora::store {

std::optional<UserRecord> SqliteStore::user(std::int64_t user_id, const std::string& month) {
  auto db = pool_.acquire();
  auto row = db->prepare(
      "SELECT id, name, email, provider, plan, calendar_connected, created_at, morning_brief_time,"
      " continuous_listening_enabled, (SELECT used FROM ai_usage WHERE user_id = users.id AND month = ?)"
      " FROM users WHERE id = ?");
  row.with(month, user_id);
  if (!row.step()) return std::nullopt;
  return UserRecord{row.integer(0),
                    row.text(1),
                    row.text(2),
                    row.text(3),
                    row.text(4),
                    row.integer(5) != 0,
                    row.text(6),
                    BriefSettings{row.optional_text(7), row.integer(8) != 0},
                    row.optional_integer(9).value_or(0)};
}

Outcome<BriefSettings> SqliteStore::change_brief_settings(const Session& session, const BriefSettingsChange& change) {
  auto db = pool_.acquire();
  db::Transaction tx(*db);
  if (!sqlite::still_signed_in(*db, session)) return Refusal::kSignedOut;
  if (change.morning_brief_time) {
    db->prepare("UPDATE users SET morning_brief_time = ? WHERE id = ?")
        .with(*change.morning_brief_time, session.user_id)
        .run();
  }
  if (change.continuous_listening_enabled) {
    db->prepare("UPDATE users SET continuous_listening_enabled = ? WHERE id = ?")
        .with(*change.continuous_listening_enabled, session.user_id)
        .run();
  }
  auto row = db->prepare("SELECT morning_brief_time, continuous_listening_enabled FROM users WHERE id = ?");
  row.with(session.user_id);
  row.step();
  BriefSettings settings{row.optional_text(0), row.integer(1) != 0};
  tx.commit();
  return settings;
}

Outcome<Done> SqliteStore::delete_user(const Session& session) {
  auto db = pool_.acquire();
  db::Transaction tx(*db);
  if (!sqlite::still_signed_in(*db, session)) return Refusal::kSignedOut;
  // The schema cascades to tokens, tickets, categories, transcripts, notes,
  // tasks, events, usage and idempotency keys.
  db->prepare("DELETE FROM users WHERE id = ?").with(session.user_id).run();
  tx.commit();
  return Done{};
}

}  // namespace kelvora::store
