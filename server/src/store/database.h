// What the store asks of a database: its statements, each a small named
// operation on the service's tables, and how it runs them, one read or one
// write transaction at a time. The store's steps (src/store/store_*.cpp) are
// written once over this; each database implements it in its own folder
// (sqlite/, postgres/). Statements take hashes and times ready made: the
// rules are the store's, the SQL the database's.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "records.h"

namespace kelvora::store {

// A ticket as its exchange deleted it.
struct SpentTicket {
  std::int64_t user_id = 0;
  std::int64_t expires_at = 0;
  bool provider_matches = false;
};

// A refresh token as its rotation deleted it; tokens from before families have none.
struct SpentToken {
  std::int64_t user_id = 0;
  std::int64_t expires_at = 0;
  std::optional<std::string> family;
};

// A confirmed transcript that a worker has taken on.
struct Job {
  std::int64_t id = 0;
  std::int64_t user_id = 0;
  std::string plan;
};

class Statements {
 public:
  virtual ~Statements() = default;

  // Sign-in.
  virtual std::optional<std::int64_t> access_token_user(const std::string& hash, std::int64_t now) = 0;
  // Whether the access token (its hash) still signs in the user, asked in
  // the write's own transaction, so an account deleted meanwhile is seen as
  // gone. PostgreSQL also locks the user's row: one user's writes take
  // turns, and one that meets an account deletion waits for it.
  virtual bool lock_session(std::int64_t user_id, const std::string& token_hash, std::int64_t now) = 0;
  // Takes the user's row lock first, as every write of the user does, so two
  // writes never wait for each other's rows the other way round (SQLite's
  // write transaction holds the whole database already).
  virtual bool lock_ticket_user(const std::string& ticket_hash) = 0;
  virtual void lock_refresh_token_user(const std::string& token_hash) = 0;
  virtual std::optional<std::int64_t> user_by_email(const std::string& email) = 0;
  // The new user's id. PostgreSQL: two first sign-ins with one e-mail at
  // once run again, and the second finds the first's row.
  virtual std::int64_t insert_user(const SignInForm& form, const std::string& name, std::string_view provider,
                                   const std::string& created_at) = 0;
  virtual void rename_user(std::int64_t user_id, const std::string& name) = 0;
  virtual void set_plan(std::int64_t user_id, const std::string& plan) = 0;
  virtual void connect_calendar(std::int64_t user_id) = 0;
  virtual void forget_expired_tickets(std::int64_t now) = 0;
  virtual void insert_ticket(const std::string& hash, std::int64_t user_id, std::string_view provider,
                             std::int64_t expires_at) = 0;
  virtual std::optional<SpentTicket> spend_ticket(const std::string& hash, std::string_view provider) = 0;
  // Expired tokens and remembered spent refresh tokens.
  virtual void forget_expired_tokens(std::int64_t now) = 0;
  virtual void insert_token(const std::string& hash, std::int64_t user_id, std::string_view kind,
                            std::int64_t expires_at, const std::string& family) = 0;
  virtual std::optional<SpentToken> spend_refresh_token(const std::string& hash) = 0;
  virtual void remember_spent_token(const std::string& hash, const std::string& family, std::int64_t expires_at) = 0;
  virtual std::optional<std::string> spent_token_family(const std::string& hash) = 0;
  virtual void end_family(const std::string& family) = 0;

  // Users.
  virtual std::optional<UserRecord> user(std::int64_t user_id, const std::string& month) = 0;
  virtual std::optional<std::string> user_name(std::int64_t user_id) = 0;
  virtual void set_morning_brief_time(std::int64_t user_id, const std::optional<std::string>& time) = 0;
  virtual void set_continuous_listening(std::int64_t user_id, bool enabled) = 0;
  virtual BriefSettings brief_settings(std::int64_t user_id) = 0;
  // The schema cascades to everything of the user.
  virtual void delete_user(std::int64_t user_id) = 0;

  // Transcripts. The count of each user's transcripts is the store's to keep
  // (count_transcripts_change beside every insert and deletion).
  virtual std::int64_t transcript_count(std::int64_t user_id) = 0;
  virtual void count_transcripts_change(std::int64_t user_id, std::int64_t change) = 0;
  // The page of the user's transcripts, newest first, as ORDER BY id DESC LIMIT/OFFSET.
  virtual std::vector<TranscriptRecord> newest_transcripts(std::int64_t user_id, std::int64_t offset,
                                                           std::int64_t limit) = 0;
  // Ids of the user's transcripts whose folded text holds `folded`, newest first.
  virtual std::vector<std::int64_t> matching_ids(std::int64_t user_id, std::string_view folded) = 0;
  virtual std::vector<TranscriptRecord> transcripts_with_ids(std::int64_t user_id,
                                                             std::span<const std::int64_t> ids) = 0;
  virtual std::optional<TranscriptRecord> transcript(std::int64_t user_id, std::int64_t id) = 0;
  // The transcript's note, without its tasks.
  virtual std::optional<NoteRecord> note_of(std::int64_t transcript_id) = 0;
  virtual std::vector<TaskRecord> note_tasks(std::int64_t note_id) = 0;
  virtual std::optional<EventRecord> note_event(std::int64_t note_id) = 0;
  virtual std::vector<CategoryProfile> category_profiles(std::int64_t user_id, int notes_per_category) = 0;
  // Makes the transcript (status "pending_category") with its search text; its id.
  virtual std::int64_t insert_transcript(std::int64_t user_id, const NewTranscript& transcript) = 0;
  virtual std::optional<std::string> transcript_status(std::int64_t user_id, std::int64_t id) = 0;
  // The id of the user's category that folds as `folded`, made when missing.
  virtual std::int64_t category_named(std::int64_t user_id, const std::string& name, const std::string& folded) = 0;
  virtual void file_transcript(std::int64_t id, std::int64_t category_id, const std::string& updated_at) = 0;
  virtual bool delete_transcript(std::int64_t user_id, std::int64_t id) = 0;

  // Idempotency-Keys: the answers kept under them.
  virtual std::optional<StoredAnswer> kept_answer(std::int64_t user_id, const std::string& key, std::int64_t since) = 0;
  virtual void keep_answer(std::int64_t user_id, const std::string& key, std::int64_t now,
                           const StoredAnswer& answer) = 0;
  virtual void forget_keys(std::int64_t user_id, std::int64_t until) = 0;

  // Tasks and the calendar. `status` empty for all tasks.
  virtual std::vector<TaskRecord> tasks(std::int64_t user_id, const std::string& status) = 0;
  virtual std::optional<TaskRecord> set_task_status(std::int64_t user_id, std::int64_t id,
                                                    const std::string& status) = 0;
  virtual std::int64_t pending_task_count(std::int64_t user_id) = 0;
  virtual std::vector<std::string> pending_tasks(std::int64_t user_id, int limit) = 0;
  virtual std::vector<std::string> newest_summaries(std::int64_t user_id, int limit) = 0;
  virtual bool calendar_connected(std::int64_t user_id) = 0;
  virtual std::vector<EventRecord> events_on(std::int64_t user_id, const std::string& date) = 0;
  // How many events the user's note has; nothing when there is no such note.
  virtual std::optional<std::int64_t> note_event_count(std::int64_t user_id, std::int64_t note_id) = 0;
  virtual EventRecord insert_event(std::int64_t user_id, const NewEvent& event) = 0;

  // The analysis.
  virtual std::int64_t ai_used(std::int64_t user_id, const std::string& month) = 0;
  virtual void count_ai_use(std::int64_t user_id, const std::string& month) = 0;
  virtual std::int64_t insert_note(std::int64_t transcript_id, std::int64_t user_id, const Findings& found,
                                   const std::string& now) = 0;
  virtual void insert_task(std::int64_t user_id, std::int64_t note_id, const analysis::TaskDraft& task,
                           const std::string& now) = 0;
  virtual void set_transcript_status(std::int64_t id, const char* status, const std::string& now) = 0;
};

class Database {
 public:
  virtual ~Database() = default;

  // Runs `work(Statements&)` as one read and hands back what it returns.
  template <typename Work>
  auto read(Work&& work) {
    return run_and_return(work, [this](const Body& body) { run_read(body); });
  }
  // Runs `work(Statements&)` in one write transaction, committed when it
  // returns and rolled back when it throws. It may run more than once (a
  // database that lost a deadlock runs it again), so it changes nothing
  // outside the database.
  template <typename Work>
  auto write(Work&& work) {
    return run_and_return(work, [this](const Body& body) { run_write(body); });
  }

  // Takes on the oldest transcript in "processing" that no other worker
  // has, runs `analyse` on its text and `finish` in a write transaction
  // with what it found; the transcript's id, nothing when none waits.
  // SQLite analyses between a read and the write (checking the transcript
  // still waits); PostgreSQL inside the write, holding the transcript's lock.
  using Analyse = std::function<std::optional<Findings>(const std::string& raw_text)>;
  using Finish = std::function<void(Statements&, const Job&, const std::optional<Findings>&)>;
  virtual std::optional<std::int64_t> take_job(const Analyse& analyse, const Finish& finish) = 0;

 protected:
  using Body = std::function<void(Statements&)>;
  virtual void run_read(const Body& body) = 0;
  virtual void run_write(const Body& body) = 0;

 private:
  template <typename Work, typename Run>
  static auto run_and_return(Work& work, const Run& run) {
    using Result = std::invoke_result_t<Work&, Statements&>;
    if constexpr (std::is_void_v<Result>) {
      run([&](Statements& s) { work(s); });
    } else {
      std::optional<Result> result;
      run([&](Statements& s) { result.emplace(work(s)); });
      return std::move(*result);
    }
  }
};

}  // namespace kelvora::store
