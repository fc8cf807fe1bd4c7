#include "processing.h"

#include <iostream>
#include <nlohmann/json.hpp>

#include "analysis/calendar_candidate.h"
#include "analysis/summary.h"
#include "analysis/tasks.h"

namespace kelvora {

namespace {

void set_status(db::Database& db, std::int64_t id, const char* status) {
  db.prepare("UPDATE transcripts SET status = ?, updated_at = ? WHERE id = ?")
      .with(status, utc_stamp(unix_now()), id)
      .run();
}

void analyse(db::Database& db, std::int64_t transcript_id, const ServiceSettings& settings, const LocalDateTime& now) {
  db::Transaction tx(db);
  auto row = db.prepare(
      "SELECT t.user_id, t.raw_text, u.plan FROM transcripts t JOIN users u ON u.id = t.user_id"
      " WHERE t.id = ? AND t.status = 'processing'");
  row.with(transcript_id);
  if (!row.step()) return;
  std::int64_t user_id = row.integer(0);
  std::string text = row.text(1);
  std::string month = month_key(now);

  auto usage = db.prepare("SELECT used FROM ai_usage WHERE user_id = ? AND month = ?");
  usage.with(user_id, month);
  std::int64_t used = usage.step() ? usage.integer(0) : 0;
  if (used >= ai_limit(row.text(2), settings)) {
    set_status(db, transcript_id, "quota_exceeded");
    tx.commit();
    return;
  }

  std::string created = utc_stamp(unix_now());
  nlohmann::json candidate = nullptr;
  if (auto found = analysis::find_calendar_candidate(text, now)) {
    candidate = {{"title", found->title}, {"start", found->start}, {"end", found->end}};
  }
  db.prepare(
        "INSERT INTO notes (transcript_id, user_id, summary, calendar_candidate, created_at) VALUES (?, ?, ?, ?, ?)")
      .with(transcript_id, user_id, analysis::summarize(text),
            candidate.is_null() ? std::optional<std::string>() : std::optional(candidate.dump()), created)
      .run();
  std::int64_t note_id = db.last_insert_id();
  for (const auto& task : analysis::extract_tasks(text, now)) {
    db.prepare(
          "INSERT INTO tasks (user_id, note_id, content, status, due_date, created_at) VALUES (?, ?, ?, 'pending', ?, "
          "?)")
        .with(user_id, note_id, task.content, task.due_date, created)
        .run();
  }
  db.prepare(
        "INSERT INTO ai_usage (user_id, month, used) VALUES (?, ?, 1)"
        " ON CONFLICT (user_id, month) DO UPDATE SET used = used + 1")
      .with(user_id, month)
      .run();
  set_status(db, transcript_id, "processed");
  tx.commit();
}

}  // namespace

void process_transcript(db::Database& db, std::int64_t transcript_id, const ServiceSettings& settings,
                        const LocalDateTime& now) {
  try {
    analyse(db, transcript_id, settings, now);
  } catch (const std::exception& e) {
    std::cerr << "kelvora-server: analysis of transcript " << transcript_id << " failed: " << e.what() << '\n';
    try {
      db.prepare("UPDATE transcripts SET status = 'failed', updated_at = ? WHERE id = ? AND status = 'processing'")
          .with(utc_stamp(unix_now()), transcript_id)
          .run();
    } catch (const std::exception& again) {
      std::cerr << "kelvora-server: cannot mark transcript " << transcript_id << " failed: " << again.what() << '\n';
    }
  }
}

}  // namespace kelvora
