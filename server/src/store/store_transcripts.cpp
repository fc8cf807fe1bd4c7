// Transcripts, their search, categories and the Idempotency-Keys of posts.
#include <span>

#include "store/sqlite/transcripts.h"
#include <kelvora/server/text/turkish.h>

#include "sqlite/statements.h"
#include "sqlite/search.h"
#include "sqlite/database.h"

namespace kelvora::store {

namespace {

std::vector<TranscriptRecord> transcripts_with_ids(db::Database& db, std::int64_t user_id,
                                                   std::span<const std::int64_t> ids) {
  std::vector<TranscriptRecord> rows;
  if (ids.empty()) return rows;
  std::string placeholders(ids.size() * 2 - 1, ',');
  for (std::size_t i = 0; i < ids.size(); ++i) placeholders[i * 2] = '?';
  auto found = db.prepare(std::string("SELECT ") + sqlite::kTranscriptColumns +
                          " FROM transcripts t LEFT JOIN categories c ON c.id = t.category_id"
                          " WHERE t.user_id = ? AND t.id IN (" +
                          placeholders + ") ORDER BY t.id DESC");
  found.bind(1, user_id);
  for (std::size_t i = 0; i < ids.size(); ++i) found.bind(static_cast<int>(i) + 2, ids[i]);
  while (found.step()) rows.push_back(sqlite::transcript_row(found));
  return rows;
}

std::optional<StoredAnswer> kept_answer(db::Database& db, std::int64_t user_id, const std::string& key,
                                        std::int64_t since) {
  auto row = db.prepare("SELECT status, body FROM idempotency_keys WHERE user_id = ? AND key = ? AND created_at > ?");
  row.with(user_id, key, since);
  if (!row.step()) return std::nullopt;
  return StoredAnswer{static_cast<int>(row.integer(0)), row.text(1)};
}

}  // namespace

TranscriptPage SqliteStore::transcripts(std::int64_t user_id, std::string_view folded, std::int64_t offset,
                                        std::int64_t limit) {
  auto db = pool_.acquire();
  TranscriptPage page;
  if (folded.empty()) {
    auto count = db->prepare("SELECT transcript_count FROM users WHERE id = ?");
    count.with(user_id);
    page.total = count.step() ? count.integer(0) : 0;
    // Only the rows shown are read whole.
    if (offset < page.total) {
      page.rows = transcripts_with_ids(*db, user_id, newest_transcript_ids(*db, user_id, offset, limit));
    }
  } else {
    // One pass over the matches gives both the count and the page.
    auto ids = search::matching_transcripts(*db, user_id, folded);
    page.total = static_cast<std::int64_t>(ids.size());
    if (offset < page.total) {
      auto first = ids.begin() + offset;
      page.rows = transcripts_with_ids(*db, user_id, {first, std::min(ids.end(), first + limit)});
    }
  }
  return page;
}

std::optional<TranscriptDetail> SqliteStore::transcript(std::int64_t user_id, std::int64_t id) {
  auto db = pool_.acquire();
  return sqlite::transcript_detail(*db, user_id, id);
}

std::vector<CategoryProfile> SqliteStore::category_profiles(std::int64_t user_id, int notes_per_category) {
  auto db = pool_.acquire();
  std::vector<CategoryProfile> profiles;
  auto rows = db->prepare(
      "SELECT c.name, (SELECT group_concat(raw_text, ' ') FROM"
      "  (SELECT raw_text FROM transcripts WHERE category_id = c.id ORDER BY id DESC LIMIT ?))"
      " FROM categories c WHERE c.user_id = ? ORDER BY c.id");
  rows.with(notes_per_category, user_id);
  while (rows.step()) profiles.push_back({rows.text(0), rows.text(1)});
  return profiles;
}

std::optional<StoredAnswer> SqliteStore::remembered_answer(std::int64_t user_id, const std::string& key,
                                                           std::int64_t since) {
  auto db = pool_.acquire();
  return kept_answer(*db, user_id, key, since);
}

Outcome<StoredAnswer> SqliteStore::create_transcript(
    const Session& session, const NewTranscript& transcript, const std::optional<Keyed>& key,
    const std::function<StoredAnswer(const TranscriptDetail&)>& answer) {
  auto db = pool_.acquire();
  db::Transaction tx(*db);
  if (!sqlite::still_signed_in(*db, session)) return Refusal::kSignedOut;
  // Concurrent repeats wait here for the first and then get its answer.
  if (key) {
    if (auto first = kept_answer(*db, session.user_id, key->key, key->since)) return *first;
  }
  std::int64_t id = insert_transcript(*db, session.user_id, transcript.raw_text, transcript.source,
                                      transcript.suggested_category, transcript.created_at);
  StoredAnswer made = answer(*sqlite::transcript_detail(*db, session.user_id, id));
  if (key) {
    db->prepare("DELETE FROM idempotency_keys WHERE user_id = ? AND created_at <= ?")
        .with(session.user_id, key->since)
        .run();
    db->prepare(
          "INSERT OR REPLACE INTO idempotency_keys (user_id, key, created_at, status, body) VALUES (?, ?, ?, ?, ?)")
        .with(session.user_id, key->key, key->now, made.status, made.body)
        .run();
  }
  tx.commit();
  return made;
}

Outcome<TranscriptDetail> SqliteStore::confirm_category(const Session& session, std::int64_t id,
                                                        const std::string& name, const std::string& updated_at) {
  auto db = pool_.acquire();
  db::Transaction tx(*db);
  if (!sqlite::still_signed_in(*db, session)) return Refusal::kSignedOut;
  auto status = db->prepare("SELECT status FROM transcripts WHERE id = ? AND user_id = ?");
  status.with(id, session.user_id);
  if (!status.step()) return Refusal::kNotFound;
  std::string current = status.text(0);
  if (current == "processing" || current == "processed") return Refusal::kConflict;
  const std::string folded = text::fold(name);
  db->prepare(
        "INSERT INTO categories (user_id, name, folded_name) VALUES (?, ?, ?)"
        " ON CONFLICT (user_id, folded_name) DO NOTHING")
      .with(session.user_id, name, folded)
      .run();
  auto category = db->prepare("SELECT id FROM categories WHERE user_id = ? AND folded_name = ?");
  category.with(session.user_id, folded);
  category.step();
  db->prepare("UPDATE transcripts SET category_id = ?, status = 'processing', updated_at = ? WHERE id = ?")
      .with(category.integer(0), updated_at, id)
      .run();
  tx.commit();
  return *sqlite::transcript_detail(*db, session.user_id, id);
}

Outcome<Done> SqliteStore::delete_transcript(const Session& session, std::int64_t id) {
  auto db = pool_.acquire();
  db::Transaction tx(*db);
  if (!sqlite::still_signed_in(*db, session)) return Refusal::kSignedOut;
  db->prepare("DELETE FROM transcripts WHERE id = ? AND user_id = ?").with(id, session.user_id).run();
  if (db->changes() == 0) return Refusal::kNotFound;
  tx.commit();
  return Done{};
}

}  // namespace kelvora::store
