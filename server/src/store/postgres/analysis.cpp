// The analysis jobs: confirmed transcripts waiting in "processing", each
// taken on by one worker at a time with a row lock (FOR UPDATE SKIP LOCKED)
// held until its findings are written. A worker that dies drops its
// connection, and with it the lock: the transcript waits for the next one.
#include "statements.h"
#include "database.h"

namespace kelvora::store {

namespace {

using pg::Bytes;

void set_status(pg::Connection& conn, std::int64_t id, const char* status, const std::string& now) {
  conn.query("UPDATE transcripts SET status = $1, updated_at = $2 WHERE id = $3", status, now, id);
}

}  // namespace

std::optional<std::int64_t> PostgresStore::analyse_next(const Analyse& analyse, const ServiceSettings& settings,
                                                        const std::string& month, const std::string& now) {
  return pool_.write([&](pg::Connection& conn, pg::Transaction& tx) -> std::optional<std::int64_t> {
    // The transcript and its user's row together, or another transcript: a
    // worker never waits for a lock, so it cannot hold one that a deletion
    // of the account waits for while waiting for one that deletion holds.
    // The user's row also makes one worker at a time count the user's quota.
    auto next = conn.query(
        "SELECT t.id, t.raw_text, t.user_id, u.plan FROM transcripts t JOIN users u ON u.id = t.user_id"
        " WHERE t.status = 'processing' ORDER BY t.id LIMIT 1 FOR UPDATE OF t, u SKIP LOCKED");
    if (next.rows() == 0) return std::nullopt;
    const std::int64_t id = next.integer(0, 0);
    const std::int64_t user_id = next.integer(0, 2);
    const std::string plan = next.text(0, 3);
    std::optional<Findings> found = analyse(next.text(0, 1));
    if (!found) {
      set_status(conn, id, "failed", now);
      tx.commit();
      return id;
    }
    auto usage = conn.query("SELECT used FROM ai_usage WHERE user_id = $1 AND month = $2", user_id, month);
    std::int64_t used = usage.rows() > 0 ? usage.integer(0, 0) : 0;
    if (used >= ai_limit(plan, settings)) {
      set_status(conn, id, "quota_exceeded", now);
      tx.commit();
      return id;
    }
    auto note = conn.query(
        "INSERT INTO notes (transcript_id, user_id, summary, calendar_candidate, created_at)"
        " VALUES ($1, $2, $3, $4, $5) RETURNING id",
        id, user_id, Bytes{found->summary}, found->calendar_candidate, now);
    const std::int64_t note_id = note.integer(0, 0);
    for (const auto& task : found->tasks) {
      conn.query(
          "INSERT INTO tasks (user_id, note_id, content, status, due_date, created_at)"
          " VALUES ($1, $2, $3, 'pending', $4, $5)",
          user_id, note_id, Bytes{task.content}, task.due_date, now);
    }
    conn.query(
        "INSERT INTO ai_usage (user_id, month, used) VALUES ($1, $2, 1)"
        " ON CONFLICT (user_id, month) DO UPDATE SET used = ai_usage.used + 1",
        user_id, month);
    set_status(conn, id, "processed", now);
    tx.commit();
    return id;
  });
}

}  // namespace kelvora::store
