// Transcripts, their search, categories and the Idempotency-Keys of posts.
#include <kelvora/server/text/turkish.h>

#include "store.h"

namespace kelvora::store {

// Builds the full view from the caller's Statements, so inside a write it also sees rows that
// transaction has just made. The note's tasks and event are looked up by the note's id, so both
// stay empty until the analysis has written a note.
std::optional<TranscriptDetail> Store::detail(Statements& s, std::int64_t user_id, std::int64_t id) {
  auto transcript = s.transcript(user_id, id);
  if (!transcript) return std::nullopt;
  TranscriptDetail detail{std::move(*transcript), s.note_of(id), std::nullopt};
  if (detail.note) {
    detail.note->tasks = s.note_tasks(detail.note->id);
    detail.event = s.note_event(detail.note->id);
  }
  return detail;
}

TranscriptPage Store::transcripts(std::int64_t user_id, std::string_view folded, std::int64_t offset,
                                  std::int64_t limit) {
  return database_->read([&](Statements& s) {
    TranscriptPage page;
    if (folded.empty()) {
      // The kept count is the total; only the rows shown are read whole.
      page.total = s.transcript_count(user_id);
      // An offset at or past the end gives no rows but still reports the total.
      if (offset < page.total) page.rows = s.newest_transcripts(user_id, offset, limit);
    } else {
      // One pass over the matches gives both the exact count and the page.
      auto ids = s.matching_ids(user_id, folded);
      // The total counts every match, not just those on the page.
      page.total = static_cast<std::int64_t>(ids.size());
      if (offset < page.total) {
        auto first = ids.begin() + offset;
        page.rows = s.transcripts_with_ids(user_id, {first, std::min(ids.end(), first + limit)});
      }
    }
    return page;
  });
}

std::optional<TranscriptDetail> Store::transcript(std::int64_t user_id, std::int64_t id) {
  return database_->read([&](Statements& s) { return detail(s, user_id, id); });
}

std::vector<CategoryProfile> Store::category_profiles(std::int64_t user_id, int notes_per_category) {
  return database_->read([&](Statements& s) { return s.category_profiles(user_id, notes_per_category); });
}

std::optional<StoredAnswer> Store::remembered_answer(std::int64_t user_id, const std::string& key, std::int64_t since) {
  return database_->read([&](Statements& s) { return s.kept_answer(user_id, key, since); });
}

Outcome<StoredAnswer> Store::create_transcript(const Session& session, const NewTranscript& transcript,
                                               const std::optional<Keyed>& key,
                                               const std::function<StoredAnswer(const TranscriptDetail&)>& answer) {
  return database_->write([&](Statements& s) -> Outcome<StoredAnswer> {
    if (!signed_in(s, session)) return Refusal::kSignedOut;
    // The write transaction (SQLite's one writer, PostgreSQL's lock on the
    // user's row) makes concurrent repeats of a key wait here for the
    // first, and then get its answer.
    if (key) {
      // Returns before anything is inserted, so a repeated post makes no second transcript and
      // leaves the count alone.
      if (auto first = s.kept_answer(session.user_id, key->key, key->since)) return *first;
    }
    const std::int64_t id = s.insert_transcript(session.user_id, transcript);
    // The kept count serves as the total in transcripts(), so it must change in the same
    // transaction as the rows.
    s.count_transcripts_change(session.user_id, 1);
    // The row was inserted just above, so detail() finds it. The callback runs while the write
    // transaction is open, so it should stay quick and must not call back into the store.
    StoredAnswer made = answer(*detail(s, session.user_id, id));
    if (key) {
      // Old keys go first, so an expired answer under this same key is cleared before the new one
      // is kept.
      s.forget_keys(session.user_id, key->since);
      s.keep_answer(session.user_id, key->key, key->now, made);
    }
    return made;
  });
}

Outcome<TranscriptDetail> Store::confirm_category(const Session& session, std::int64_t id, const std::string& name,
                                                  const std::string& updated_at) {
  // Folded once, before the transaction opens, to keep the write short.
  const std::string folded = text::fold(name);
  return database_->write([&](Statements& s) -> Outcome<TranscriptDetail> {
    if (!signed_in(s, session)) return Refusal::kSignedOut;
    auto status = s.transcript_status(session.user_id, id);
    if (!status) return Refusal::kNotFound;
    // Other statuses pass, so a transcript marked "failed" or "quota_exceeded" can be confirmed
    // again and go back to the analysis.
    if (*status == "processing" || *status == "processed") return Refusal::kConflict;
    // The category is found or made in the same transaction that files the transcript, so a
    // refusal above leaves no unused category behind.
    s.file_transcript(id, s.category_named(session.user_id, name, folded), updated_at);
    return *detail(s, session.user_id, id);
  });
}

Outcome<Done> Store::delete_transcript(const Session& session, std::int64_t id) {
  return database_->write([&](Statements& s) -> Outcome<Done> {
    if (!signed_in(s, session)) return Refusal::kSignedOut;
    // Nothing deleted means the count must not drop, so the refusal comes before the decrement.
    if (!s.delete_transcript(session.user_id, id)) return Refusal::kNotFound;
    s.count_transcripts_change(session.user_id, -1);
    return Done{};
  });
}

}  // namespace kelvora::store
