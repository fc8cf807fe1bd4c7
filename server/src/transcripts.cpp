/*
 * Stores a transcript and its folded search text as two rows, the second tied to the first by its
 * new id. Both times of a new transcript are set to created_at.
 */
#include "transcripts.h"

#include "text/turkish.h"

namespace kelvora {

std::int64_t insert_transcript(db::Database& db, std::int64_t user_id, const std::string& raw_text,
                               const std::string& source, const std::optional<std::string>& suggested_category,
                               const std::string& created_at) {
  db.prepare(
        "INSERT INTO transcripts (user_id, raw_text, source, status, suggested_category, created_at, updated_at)"
        " VALUES (?, ?, ?, 'pending_category', ?, ?, ?)")
      .with(user_id, raw_text, source, suggested_category, created_at, created_at)
      .run();
  // Read before the next insert, which can change the connection's last id.
  std::int64_t id = db.last_insert_id();
  db.prepare("INSERT INTO transcript_search (user_id, transcript_id, folded_text) VALUES (?, ?, ?)")
      .with(user_id, id, text::fold(raw_text))
      .run();
  return id;
}

}  // namespace kelvora
