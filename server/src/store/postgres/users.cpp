#include "statements.h"
#include "database.h"

namespace kelvora::store {

std::optional<UserRecord> PostgresStore::user(std::int64_t user_id, const std::string& month) {
  return pool_.read([&](pg::Connection& conn) -> std::optional<UserRecord> {
    // $1 is the month and $2 the user id, because the subquery comes first in the text; the
    // arguments follow that order. The result columns are read by position below, so a column
    // added to the list shifts the indexes after it.
    auto row = conn.query(
        "SELECT id, name, email, provider, plan, calendar_connected, created_at, morning_brief_time,"
        " continuous_listening_enabled, (SELECT used FROM ai_usage WHERE user_id = users.id AND month = $1)"
        " FROM users WHERE id = $2",
        month, user_id);
    if (row.rows() == 0) return std::nullopt;
    // Column 9 is a scalar subquery, which gives NULL when the month has no ai_usage row, so a
    // user without any use that month gets 0.
    return UserRecord{row.integer(0, 0),
                      row.text(0, 1),
                      row.text(0, 2),
                      row.text(0, 3),
                      row.text(0, 4),
                      row.integer(0, 5) != 0,
                      row.text(0, 6),
                      BriefSettings{row.optional_text(0, 7), row.integer(0, 8) != 0},
                      row.optional_integer(0, 9).value_or(0)};
  });
}

Outcome<BriefSettings> PostgresStore::change_brief_settings(const Session& session, const BriefSettingsChange& change) {
  return pool_.write([&](pg::Connection& conn, pg::Transaction& tx) -> Outcome<BriefSettings> {
    // Comes before the updates, so a refused session leaves with nothing written.
    if (!postgres::lock_session(conn, session)) return Refusal::kSignedOut;
    // The outer optional says whether the field was sent, the inner one holds the value: sent but
    // empty writes NULL and clears the time, while not sent skips the update.
    if (change.morning_brief_time) {
      conn.query("UPDATE users SET morning_brief_time = $1 WHERE id = $2", *change.morning_brief_time, session.user_id);
    }
    if (change.continuous_listening_enabled) {
      conn.query("UPDATE users SET continuous_listening_enabled = $1 WHERE id = $2",
                 *change.continuous_listening_enabled, session.user_id);
    }
    // Read back inside the same transaction, so the answer also carries the field this change left
    // out.
    auto row =
        conn.query("SELECT morning_brief_time, continuous_listening_enabled FROM users WHERE id = $1", session.user_id);
    BriefSettings settings{row.optional_text(0, 0), row.integer(0, 1) != 0};
    tx.commit();
    return settings;
  });
}

Outcome<Done> PostgresStore::delete_user(const Session& session) {
  return pool_.write([&](pg::Connection& conn, pg::Transaction& tx) -> Outcome<Done> {
    if (!postgres::lock_session(conn, session)) return Refusal::kSignedOut;
    // The schema cascades to everything of the user.
    conn.query("DELETE FROM users WHERE id = $1", session.user_id);
    tx.commit();
    return Done{};
  });
}

}  // namespace kelvora::store
