// Transcripts, their search, categories and the Idempotency-Keys of posts.
#include <span>

#include "store/postgres/search_text.h"
#include <kelvora/server/text/turkish.h>

#include "statements.h"
#include "database.h"

namespace kelvora::store {

namespace {

using pg::Bytes;

// Rows come back by descending id whatever the order of ids, and ids that are gone or belong to
// another user drop out, so the result can be shorter than the list. The LEFT JOIN keeps
// transcripts that have no category yet.
std::vector<TranscriptRecord> transcripts_with_ids(pg::Connection& conn, std::int64_t user_id,
                                                   std::span<const std::int64_t> ids) {
  std::vector<TranscriptRecord> rows;
  // An empty list would build "IN ()", which PostgreSQL rejects as a syntax error.
  if (ids.empty()) return rows;
  pg::Parameters params(user_id);
  std::string placeholders;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // $1 is already the user id, so the ids start at $2: three of them give "$2, $3, $4". Only
    // these numbers enter the SQL text; the ids themselves travel as parameters, added in the same
    // order.
    placeholders += (i ? ", $" : "$") + std::to_string(i + 2);
    params.add(ids[i]);
  }
  auto found = conn.run(std::string("SELECT ") + postgres::kTranscriptColumns +
                            " FROM transcripts t LEFT JOIN categories c ON c.id = t.category_id"
                            " WHERE t.user_id = $1 AND t.id IN (" +
                            placeholders + ") ORDER BY t.id DESC",
                        params);
  for (int i = 0; i < found.rows(); ++i) rows.push_back(postgres::transcript_row(found, i));
  return rows;
}

// Returns every match, newest first, so the caller can take both the total and a page from it. The
// search text must have been folded the same way as the stored folded_text. The two arms can't
// return the same row twice, because LIKE is never true for a NULL trigram_text, and so UNION ALL
// needs no deduplication.
std::vector<std::int64_t> matching_ids(pg::Connection& conn, std::int64_t user_id, std::string_view folded) {
  // Texts the index reads as they are go through it (LIKE over the trigrams,
  // checked against the text); the others are compared byte for byte.
  // Two arms rather than one OR, so the first can go through the trigram
  // index (and the second through the partial index of the few texts that
  // are not UTF-8).
  auto rows = postgres::indexable(folded)
                  ? conn.query(
                        "SELECT id FROM transcripts WHERE user_id = $1 AND trigram_text LIKE $2"
                        " UNION ALL SELECT id FROM transcripts WHERE user_id = $1 AND trigram_text IS NULL"
                        " AND position($3 IN folded_text) > 0 ORDER BY id DESC",
                        user_id, postgres::contains_pattern(folded), Bytes{folded})
                  : conn.query(
                        "SELECT id FROM transcripts WHERE user_id = $1 AND position($2 IN folded_text) > 0"
                        " ORDER BY id DESC",
                        user_id, Bytes{folded});
  std::vector<std::int64_t> ids;
  ids.reserve(static_cast<std::size_t>(rows.rows()));
  for (int i = 0; i < rows.rows(); ++i) ids.push_back(rows.integer(i, 0));
  return ids;
}

// The limit is exclusive: with since = 1000, an answer created at 1000 has expired and one created
// at 1001 still counts. The DELETE in create_transcript uses the opposite test, <=, so the two
// must change together.
std::optional<StoredAnswer> kept_answer(pg::Connection& conn, std::int64_t user_id, const std::string& key,
                                        std::int64_t since) {
  auto row = conn.query("SELECT status, body FROM idempotency_keys WHERE user_id = $1 AND key = $2 AND created_at > $3",
                        user_id, key, since);
  if (row.rows() == 0) return std::nullopt;
  return StoredAnswer{static_cast<int>(row.integer(0, 0)), row.text(0, 1)};
}

}  // namespace

TranscriptPage PostgresStore::transcripts(std::int64_t user_id, std::string_view folded, std::int64_t offset,
                                          std::int64_t limit) {
  return pool_.read([&](pg::Connection& conn) {
    TranscriptPage page;
    if (folded.empty()) {
      // The total is read from a counter on the user's row instead of counting transcripts. It
      // stays right because create_transcript and delete_transcript adjust it in the same
      // transaction as the row itself.
      auto count = conn.query("SELECT transcript_count FROM users WHERE id = $1", user_id);
      page.total = count.rows() > 0 ? count.integer(0, 0) : 0;
      // An offset at or past the end still returns the total, with no rows.
      if (offset < page.total) {
        auto rows = conn.query(std::string("SELECT ") + postgres::kTranscriptColumns +
                                   " FROM transcripts t LEFT JOIN categories c ON c.id = t.category_id"
                                   " WHERE t.user_id = $1 ORDER BY t.id DESC LIMIT $2 OFFSET $3",
                               user_id, limit, offset);
        for (int i = 0; i < rows.rows(); ++i) page.rows.push_back(postgres::transcript_row(rows, i));
      }
    } else {
      // One pass over the matches gives both the count and the page.
      auto ids = matching_ids(conn, user_id, folded);
      // Only the ids of one page are then fetched as full rows: with 45 matches, offset 20 and
      // limit 10, those at positions 20 to 29. Both queries sort by descending id, so the page
      // keeps the order of the matches.
      page.total = static_cast<std::int64_t>(ids.size());
      if (offset < page.total) {
        auto first = ids.begin() + offset;
        page.rows = transcripts_with_ids(conn, user_id, {first, std::min(ids.end(), first + limit)});
      }
    }
    return page;
  });
}

std::optional<TranscriptDetail> PostgresStore::transcript(std::int64_t user_id, std::int64_t id) {
  return pool_.read([&](pg::Connection& conn) { return postgres::transcript_detail(conn, user_id, id); });
}

std::vector<CategoryProfile> PostgresStore::category_profiles(std::int64_t user_id, int notes_per_category) {
  return pool_.read([&](pg::Connection& conn) {
    // The inner query picks each category's newest transcripts, and string_agg joins them with a
    // space. The order is repeated inside the aggregate because that is what fixes the order of
    // joining. A category without transcripts still yields a row, with NULL as its text.
    auto rows = conn.query(
        "SELECT c.name, (SELECT string_agg(n.raw_text, ' '::bytea ORDER BY n.id DESC) FROM"
        "  (SELECT id, raw_text FROM transcripts WHERE category_id = c.id ORDER BY id DESC LIMIT $1) n)"
        " FROM categories c WHERE c.user_id = $2 ORDER BY c.id",
        notes_per_category, user_id);
    std::vector<CategoryProfile> profiles;
    for (int i = 0; i < rows.rows(); ++i) profiles.push_back({rows.text(i, 0), rows.text(i, 1)});
    return profiles;
  });
}

std::optional<StoredAnswer> PostgresStore::remembered_answer(std::int64_t user_id, const std::string& key,
                                                             std::int64_t since) {
  // This lookup doesn't lock the user's row, so finding nothing is no promise that a post with the
  // same key isn't under way. create_transcript looks again under the lock.
  return pool_.read([&](pg::Connection& conn) { return kept_answer(conn, user_id, key, since); });
}

// The answer callback runs inside the transaction, while the user's row is locked, so a slow one
// holds up that user's other writes. What it returns is both stored under the key and given to the
// caller.
Outcome<StoredAnswer> PostgresStore::create_transcript(
    const Session& session, const NewTranscript& transcript, const std::optional<Keyed>& key,
    const std::function<StoredAnswer(const TranscriptDetail&)>& answer) {
  // Folding happens before the transaction begins, so the row lock isn't held during it.
  const std::string folded = text::fold(transcript.raw_text);
  const auto trigrams = postgres::trigram_text(folded);
  return pool_.write([&](pg::Connection& conn, pg::Transaction& tx) -> Outcome<StoredAnswer> {
    // The user's row lock makes concurrent repeats of a key wait here for
    // the first, and then get its answer.
    if (!postgres::lock_session(conn, session)) return Refusal::kSignedOut;
    if (key) {
      // A repeat leaves here with the first answer, before any insert or change to the counter.
      if (auto first = kept_answer(conn, session.user_id, key->key, key->since)) return *first;
    }
    // $5 is used twice, so created_at and updated_at start out equal. A NULL trigram_text sends
    // the row to the second arm of the search in matching_ids.
    auto made = conn.query(
        "INSERT INTO transcripts (user_id, raw_text, source, status, suggested_category, created_at, updated_at,"
        " folded_text, trigram_text) VALUES ($1, $2, $3, 'pending_category', $4, $5, $5, $6, $7) RETURNING id",
        session.user_id, Bytes{transcript.raw_text}, Bytes{transcript.source},
        transcript.suggested_category ? std::optional<Bytes>(Bytes{*transcript.suggested_category}) : std::nullopt,
        transcript.created_at, Bytes{folded}, trigrams);
    std::int64_t id = made.integer(0, 0);
    conn.query("UPDATE users SET transcript_count = transcript_count + 1 WHERE id = $1", session.user_id);
    // The detail is read in the same transaction, so it sees the row inserted above although
    // nothing is committed yet.
    StoredAnswer kept = answer(*postgres::transcript_detail(conn, session.user_id, id));
    if (key) {
      // Clears this user's expired keys only, and only when a post carries a key.
      conn.query("DELETE FROM idempotency_keys WHERE user_id = $1 AND created_at <= $2", session.user_id, key->since);
      // The answer commits together with the transcript, so neither can exist without the other.
      // If the key still has a row, it is overwritten instead of failing the post.
      conn.query(
          "INSERT INTO idempotency_keys (user_id, key, created_at, status, body) VALUES ($1, $2, $3, $4, $5)"
          " ON CONFLICT (user_id, key) DO UPDATE SET created_at = excluded.created_at, status = excluded.status,"
          " body = excluded.body",
          session.user_id, key->key, key->now, kept.status, kept.body);
    }
    tx.commit();
    return kept;
  });
}

Outcome<TranscriptDetail> PostgresStore::confirm_category(const Session& session, std::int64_t id,
                                                          const std::string& name, const std::string& updated_at) {
  // Categories are unique by folded name, so two spellings that fold alike share one category,
  // which keeps the spelling it was first stored with.
  const std::string folded = text::fold(name);
  return pool_.write([&](pg::Connection& conn, pg::Transaction& tx) -> Outcome<TranscriptDetail> {
    if (!postgres::lock_session(conn, session)) return Refusal::kSignedOut;
    auto status = conn.query("SELECT status FROM transcripts WHERE id = $1 AND user_id = $2", id, session.user_id);
    if (status.rows() == 0) return Refusal::kNotFound;
    std::string current = status.text(0, 0);
    // A transcript can be confirmed only before processing starts; a second confirmation ends here
    // and leaves the category as it was.
    if (current == "processing" || current == "processed") return Refusal::kConflict;
    conn.query(
        "INSERT INTO categories (user_id, name, folded_name) VALUES ($1, $2, $3)"
        " ON CONFLICT (user_id, folded_name) DO NOTHING",
        session.user_id, Bytes{name}, Bytes{folded});
    // The id is selected separately because an insert that hits DO NOTHING returns no row; this
    // finds the category whether it is new or old.
    auto category =
        conn.query("SELECT id FROM categories WHERE user_id = $1 AND folded_name = $2", session.user_id, Bytes{folded});
    // The condition needs only the id, since the SELECT above has already tied the transcript to
    // this user.
    conn.query("UPDATE transcripts SET category_id = $1, status = 'processing', updated_at = $2 WHERE id = $3",
               category.integer(0, 0), updated_at, id);
    // Read after the UPDATE, so the returned detail carries the new category and status.
    auto detail = postgres::transcript_detail(conn, session.user_id, id);
    tx.commit();
    return *detail;
  });
}

Outcome<Done> PostgresStore::delete_transcript(const Session& session, std::int64_t id) {
  return pool_.write([&](pg::Connection& conn, pg::Transaction& tx) -> Outcome<Done> {
    if (!postgres::lock_session(conn, session)) return Refusal::kSignedOut;
    auto gone = conn.query("DELETE FROM transcripts WHERE id = $1 AND user_id = $2", id, session.user_id);
    // Leaving before the counter is touched means that deleting the same transcript twice, or one
    // of another user, doesn't lower the count.
    if (gone.affected() == 0) return Refusal::kNotFound;
    conn.query("UPDATE users SET transcript_count = transcript_count - 1 WHERE id = $1", session.user_id);
    tx.commit();
    return Done{};
  });
}

}  // namespace kelvora::store
