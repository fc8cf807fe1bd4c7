#include "processing.h"

#include <iostream>
#include <optional>
#include <string>
#include <vector>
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

// What the analysis makes of a note's text; worked out before the write
// transaction, so the write lock is held only for the writes.
struct Findings {
  std::string summary;
  std::optional<std::string> calendar_candidate;  // JSON
  std::vector<analysis::TaskDraft> tasks;
};

Findings find(const std::string& text, const LocalDateTime& now) {
  Findings found{analysis::summarize(text), std::nullopt, analysis::extract_tasks(text, now)};
  if (auto candidate = analysis::find_calendar_candidate(text, now)) {
    found.calendar_candidate =
        nlohmann::json{{"title", candidate->title}, {"start", candidate->start}, {"end", candidate->end}}.dump();
  }
  return found;
}

void analyse(db::Database& db, std::int64_t transcript_id, const ServiceSettings& settings, const LocalDateTime& now) {
  // A transcript's text never changes. Its status is looked at in the write
  // transaction only: the confirmation that queued it may not have committed yet.
  std::string text;
  {
    auto text_row = db.prepare("SELECT raw_text FROM transcripts WHERE id = ?");
    text_row.with(transcript_id);
    if (!text_row.step()) return;
    text = text_row.text(0);
  }
  Findings found = find(text, now);

  db::Transaction tx(db);
  auto row = db.prepare(
      "SELECT t.user_id, u.plan FROM transcripts t JOIN users u ON u.id = t.user_id"
      " WHERE t.id = ? AND t.status = 'processing'");
  row.with(transcript_id);
  if (!row.step()) return;
  std::int64_t user_id = row.integer(0);
  std::string month = month_key(now);

  auto usage = db.prepare("SELECT used FROM ai_usage WHERE user_id = ? AND month = ?");
  usage.with(user_id, month);
  std::int64_t used = usage.step() ? usage.integer(0) : 0;
  if (used >= ai_limit(row.text(1), settings)) {
    set_status(db, transcript_id, "quota_exceeded");
    tx.commit();
    return;
  }

  std::string created = utc_stamp(unix_now());
  db.prepare(
        "INSERT INTO notes (transcript_id, user_id, summary, calendar_candidate, created_at) VALUES (?, ?, ?, ?, ?)")
      .with(transcript_id, user_id, found.summary, found.calendar_candidate, created)
      .run();
  std::int64_t note_id = db.last_insert_id();
  for (const auto& task : found.tasks) {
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
