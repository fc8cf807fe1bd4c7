// The analysis jobs: confirmed transcripts waiting in "processing".
#include "rows.h"
#include "store.h"

namespace kelvora::store {

namespace {

using pg::Bytes;

void set_status(pg::Connection& conn, std::int64_t id, const char* status, const std::string& now) {
  conn.query("UPDATE transcripts SET status = $1, updated_at = $2 WHERE id = $3", status, now, id);
}

}  // namespace

std::vector<std::int64_t> PostgresStore::analysis_backlog() {
  return pool_.read([&](pg::Connection& conn) {
    auto left = conn.query("SELECT id FROM transcripts WHERE status = 'processing' ORDER BY id");
    std::vector<std::int64_t> ids;
    for (int i = 0; i < left.rows(); ++i) ids.push_back(left.integer(i, 0));
    return ids;
  });
}

std::optional<AnalysisJob> PostgresStore::analysis_job(std::int64_t transcript_id) {
  return pool_.read([&](pg::Connection& conn) -> std::optional<AnalysisJob> {
    auto row = conn.query("SELECT raw_text FROM transcripts WHERE id = $1", transcript_id);
    if (row.rows() == 0) return std::nullopt;
    return AnalysisJob{transcript_id, row.text(0, 0)};
  });
}

void PostgresStore::finish_analysis(std::int64_t transcript_id, const Findings& findings,
                                    const ServiceSettings& settings, const std::string& month,
                                    const std::string& now) {
  pool_.write([&](pg::Connection& conn, pg::Transaction& tx) {
    auto owner = conn.query("SELECT user_id FROM transcripts WHERE id = $1", transcript_id);
    if (owner.rows() == 0) return 0;
    const std::int64_t user_id = owner.integer(0, 0);
    // The user's row first, as the user's own writes take it.
    auto user = conn.query("SELECT plan FROM users WHERE id = $1 FOR UPDATE", user_id);
    if (user.rows() == 0) return 0;
    auto row = conn.query("SELECT 1 FROM transcripts WHERE id = $1 AND status = 'processing' FOR UPDATE",
                          transcript_id);
    if (row.rows() == 0) return 0;
    auto usage = conn.query("SELECT used FROM ai_usage WHERE user_id = $1 AND month = $2", user_id, month);
    std::int64_t used = usage.rows() > 0 ? usage.integer(0, 0) : 0;
    if (used >= ai_limit(user.text(0, 0), settings)) {
      set_status(conn, transcript_id, "quota_exceeded", now);
      tx.commit();
      return 0;
    }
    auto note = conn.query(
        "INSERT INTO notes (transcript_id, user_id, summary, calendar_candidate, created_at)"
        " VALUES ($1, $2, $3, $4, $5) RETURNING id",
        transcript_id, user_id, Bytes{findings.summary}, findings.calendar_candidate, now);
    std::int64_t note_id = note.integer(0, 0);
    for (const auto& task : findings.tasks) {
      conn.query(
          "INSERT INTO tasks (user_id, note_id, content, status, due_date, created_at)"
          " VALUES ($1, $2, $3, 'pending', $4, $5)",
          user_id, note_id, Bytes{task.content}, task.due_date, now);
    }
    conn.query(
        "INSERT INTO ai_usage (user_id, month, used) VALUES ($1, $2, 1)"
        " ON CONFLICT (user_id, month) DO UPDATE SET used = ai_usage.used + 1",
        user_id, month);
    set_status(conn, transcript_id, "processed", now);
    tx.commit();
    return 0;
  });
}

void PostgresStore::fail_analysis(std::int64_t transcript_id, const std::string& now) {
  pool_.write([&](pg::Connection& conn, pg::Transaction& tx) {
    conn.query("UPDATE transcripts SET status = 'failed', updated_at = $1 WHERE id = $2 AND status = 'processing'",
               now, transcript_id);
    tx.commit();
    return 0;
  });
}

}  // namespace kelvora::store
