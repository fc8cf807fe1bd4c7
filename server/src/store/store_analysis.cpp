// The analysis jobs: confirmed transcripts waiting in "processing".
#include "sqlite/statements.h"
#include "sqlite/database.h"

namespace kelvora::store {

namespace {

void set_status(db::Database& db, std::int64_t id, const char* status, const std::string& now) {
  db.prepare("UPDATE transcripts SET status = ?, updated_at = ? WHERE id = ?").with(status, now, id).run();
}

}  // namespace

std::optional<std::int64_t> SqliteStore::analyse_next(const Analyse& analyse, const ServiceSettings& settings,
                                                      const std::string& month, const std::string& now) {
  // The text is read and analysed outside the write transaction, so the
  // write lock is held only for the writes. A second process on the same
  // file may analyse the same transcript meanwhile; whichever writes second
  // finds it no longer in "processing" and leaves it.
  auto db = pool_.acquire();
  std::int64_t id = 0;
  std::string text;
  {
    auto next = db->prepare("SELECT id, raw_text FROM transcripts WHERE status = 'processing' ORDER BY id LIMIT 1");
    if (!next.step()) return std::nullopt;
    id = next.integer(0);
    text = next.text(1);
  }
  std::optional<Findings> found = analyse(text);

  db::Transaction tx(*db);
  auto row = db->prepare(
      "SELECT t.user_id, u.plan FROM transcripts t JOIN users u ON u.id = t.user_id"
      " WHERE t.id = ? AND t.status = 'processing'");
  row.with(id);
  if (!row.step()) return id;
  std::int64_t user_id = row.integer(0);
  if (!found) {
    set_status(*db, id, "failed", now);
    tx.commit();
    return id;
  }

  auto usage = db->prepare("SELECT used FROM ai_usage WHERE user_id = ? AND month = ?");
  usage.with(user_id, month);
  std::int64_t used = usage.step() ? usage.integer(0) : 0;
  if (used >= ai_limit(row.text(1), settings)) {
    set_status(*db, id, "quota_exceeded", now);
    tx.commit();
    return id;
  }

  db->prepare(
        "INSERT INTO notes (transcript_id, user_id, summary, calendar_candidate, created_at) VALUES (?, ?, ?, ?, ?)")
      .with(id, user_id, found->summary, found->calendar_candidate, now)
      .run();
  std::int64_t note_id = db->last_insert_id();
  for (const auto& task : found->tasks) {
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
  set_status(*db, id, "processed", now);
  tx.commit();
  return id;
}

}  // namespace kelvora::store
