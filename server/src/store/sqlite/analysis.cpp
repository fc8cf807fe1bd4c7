// The analysis jobs: confirmed transcripts waiting in "processing".
#include "rows.h"
#include "store.h"

namespace kelvora::store {

namespace {

void set_status(db::Database& db, std::int64_t id, const char* status, const std::string& now) {
  db.prepare("UPDATE transcripts SET status = ?, updated_at = ? WHERE id = ?").with(status, now, id).run();
}

}  // namespace

std::vector<std::int64_t> SqliteStore::analysis_backlog() {
  auto db = pool_.acquire();
  auto left = db->prepare("SELECT id FROM transcripts WHERE status = 'processing' ORDER BY id");
  std::vector<std::int64_t> ids;
  while (left.step()) ids.push_back(left.integer(0));
  return ids;
}

std::optional<AnalysisJob> SqliteStore::analysis_job(std::int64_t transcript_id) {
  // A transcript's text never changes; its status is looked at when the
  // findings are written, since the confirmation may not have committed yet.
  auto db = pool_.acquire();
  auto row = db->prepare("SELECT raw_text FROM transcripts WHERE id = ?");
  row.with(transcript_id);
  if (!row.step()) return std::nullopt;
  return AnalysisJob{transcript_id, row.text(0)};
}

void SqliteStore::finish_analysis(std::int64_t transcript_id, const Findings& findings, const ServiceSettings& settings,
                                  const std::string& month, const std::string& now) {
  auto db = pool_.acquire();
  db::Transaction tx(*db);
  auto row = db->prepare(
      "SELECT t.user_id, u.plan FROM transcripts t JOIN users u ON u.id = t.user_id"
      " WHERE t.id = ? AND t.status = 'processing'");
  row.with(transcript_id);
  if (!row.step()) return;
  std::int64_t user_id = row.integer(0);

  auto usage = db->prepare("SELECT used FROM ai_usage WHERE user_id = ? AND month = ?");
  usage.with(user_id, month);
  std::int64_t used = usage.step() ? usage.integer(0) : 0;
  if (used >= ai_limit(row.text(1), settings)) {
    set_status(*db, transcript_id, "quota_exceeded", now);
    tx.commit();
    return;
  }

  db->prepare(
        "INSERT INTO notes (transcript_id, user_id, summary, calendar_candidate, created_at) VALUES (?, ?, ?, ?, ?)")
      .with(transcript_id, user_id, findings.summary, findings.calendar_candidate, now)
      .run();
  std::int64_t note_id = db->last_insert_id();
  for (const auto& task : findings.tasks) {
    db->prepare(
          "INSERT INTO tasks (user_id, note_id, content, status, due_date, created_at) VALUES (?, ?, ?, 'pending', ?, "
          "?)")
        .with(user_id, note_id, task.content, task.due_date, now)
        .run();
  }
  db->prepare(
        "INSERT INTO ai_usage (user_id, month, used) VALUES (?, ?, 1)"
        " ON CONFLICT (user_id, month) DO UPDATE SET used = used + 1")
      .with(user_id, month)
      .run();
  set_status(*db, transcript_id, "processed", now);
  tx.commit();
}

void SqliteStore::fail_analysis(std::int64_t transcript_id, const std::string& now) {
  auto db = pool_.acquire();
  db->prepare("UPDATE transcripts SET status = 'failed', updated_at = ? WHERE id = ? AND status = 'processing'")
      .with(now, transcript_id)
      .run();
}

}  // namespace kelvora::store
