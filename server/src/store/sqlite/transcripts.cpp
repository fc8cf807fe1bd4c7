/*
 * Writes a transcript and its folded search text as two rows that share one id, and finds one page
 * of a user's transcript ids without stepping over every newer entry. The paging reads
 * transcript_runs, where each row gives a run's first id and how many entries it keeps, and uses
 * those counts to jump close to the page. The counts must match the rows in transcripts, or pages
 * shift.
 */
#include "transcripts.h"

#include <cstdint>

#include <kelvora/server/text/turkish.h>

namespace kelvora::store::sqlite {

std::int64_t insert_transcript(Connection& db, std::int64_t user_id, const std::string& raw_text,
                               const std::string& source, const std::optional<std::string>& suggested_category,
                               const std::string& created_at) {
  db.prepare(
        "INSERT INTO transcripts (user_id, raw_text, source, status, suggested_category, created_at, updated_at)"
        " VALUES (?, ?, ?, 'pending_category', ?, ?, ?)")
      .with(user_id, raw_text, source, suggested_category, created_at, created_at)
      .run();
  // Read before the next insert, which would replace the connection's last id.
  std::int64_t id = db.last_insert_id();
  db.prepare("INSERT INTO transcript_search (user_id, transcript_id, folded_text) VALUES (?, ?, ?)")
      .with(user_id, id, text::fold(raw_text))
      .run();
  return id;
}

std::vector<std::int64_t> newest_transcript_ids(Connection& db, std::int64_t user_id, std::int64_t offset,
                                                std::int64_t limit) {
  std::vector<std::int64_t> ids;
  if (offset < 0 || limit <= 0) return ids;
  // Find the run that holds position `offset`, newest runs first; the page
  // then starts `offset - skipped` entries below the next newer run's first id.
  auto runs = db.prepare("SELECT first_id, kept FROM transcript_runs WHERE user_id = ? ORDER BY first_id DESC");
  runs.with(user_id);
  std::int64_t skipped = 0;
  std::int64_t below = INT64_MAX;
  bool found = false;
  while (runs.step()) {
    const std::int64_t kept = runs.integer(1);
    // With runs keeping 3, 100 and 100 and offset 150, the third is chosen: skipped is 103, and
    // the page starts 47 entries below the second run's first_id.
    if (skipped + kept > offset) {
      found = true;
      break;
    }
    skipped += kept;
    below = runs.integer(0);
  }
  // The offset lies past the last entry, so the page is empty.
  if (!found) return ids;
  // No lower bound on id, so a page may run on into older runs.
  auto page = db.prepare("SELECT id FROM transcripts WHERE user_id = ? AND id < ? ORDER BY id DESC LIMIT ? OFFSET ?");
  page.with(user_id, below, limit, offset - skipped);
  while (page.step()) ids.push_back(page.integer(0));
  return ids;
}

}  // namespace kelvora::store::sqlite
