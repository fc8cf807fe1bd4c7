// Everything the service keeps, behind one class: each call is one
// transaction (or one read) of its own, so the routes above hold no SQL and
// open no transaction, and any number of service processes may share one
// database. Its steps are written once (store_*.cpp) over a database's
// statements (database.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database.h"
#include "records.h"
#include "settings.h"

namespace kelvora::store {

// The database could not be reached (a lost connection that a retry did not
// mend); the request may be tried again later.
struct Unavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Store {
 public:
  explicit Store(std::unique_ptr<Database> database) : database_(std::move(database)) {}

  // Sign-in. Secrets go out to the client; only their hashes are kept.
  std::optional<std::int64_t> authenticate(std::string_view access_token);
  // Creates the user on first use, found by e-mail afterwards.
  std::int64_t sign_in(const SignInForm& form, std::string_view provider);
  std::string issue_ticket(std::int64_t user_id, std::string_view provider, const ServiceSettings& settings);
  // A ticket works once, only for its provider and only before it expires;
  // a wrong or late use spends it too.
  std::optional<TokenPair> exchange_ticket(std::string_view provider, std::string_view ticket,
                                           const ServiceSettings& settings);
  // Replaces the refresh token by a new pair of its family; one presented
  // again after it was replaced ends the family.
  std::optional<TokenPair> rotate(std::string_view refresh_token, const ServiceSettings& settings);

  // Users. `month` is the AI quota month whose use is counted.
  std::optional<UserRecord> user(std::int64_t user_id, const std::string& month);
  Outcome<BriefSettings> change_brief_settings(const Session& session, const BriefSettingsChange& change);
  // Everything of the user goes with the account.
  Outcome<Done> delete_user(const Session& session);

  // Transcripts. `folded` is the Turkish-folded search text, empty for all.
  TranscriptPage transcripts(std::int64_t user_id, std::string_view folded, std::int64_t offset, std::int64_t limit);
  std::optional<TranscriptDetail> transcript(std::int64_t user_id, std::int64_t id);
  // Each of the user's categories in the order made, with its newest notes.
  std::vector<CategoryProfile> category_profiles(std::int64_t user_id, int notes_per_category);
  // The answer kept under the user's key, when it was kept after `since`.
  std::optional<StoredAnswer> remembered_answer(std::int64_t user_id, const std::string& key, std::int64_t since);
  // Makes the transcript in status "pending_category" and answers `answer`
  // of it. With a key, the key is looked up again in the same transaction:
  // a post made meanwhile under it wins, and its answer comes back instead;
  // a new answer is kept under the key (`now`), and keys older than `since`
  // are forgotten.
  struct Keyed {
    std::string key;
    std::int64_t now = 0;
    std::int64_t since = 0;
  };
  Outcome<StoredAnswer> create_transcript(const Session& session, const NewTranscript& transcript,
                                          const std::optional<Keyed>& key,
                                          const std::function<StoredAnswer(const TranscriptDetail&)>& answer);
  // Files the transcript under the category of that name (made when the user
  // has none that folds alike) and hands it to the analysis. kConflict: it
  // was confirmed before.
  Outcome<TranscriptDetail> confirm_category(const Session& session, std::int64_t id, const std::string& name,
                                             const std::string& updated_at);
  Outcome<Done> delete_transcript(const Session& session, std::int64_t id);

  // Tasks, newest notes' first, each note's in the order said; `status`
  // empty for all.
  std::vector<TaskRecord> tasks(std::int64_t user_id, const std::string& status);
  Outcome<TaskRecord> set_task_status(const Session& session, std::int64_t id, const std::string& status);

  // Calendar. `date` is "YYYY-MM-DD".
  bool calendar_connected(std::int64_t user_id);
  std::vector<EventRecord> events_on(std::int64_t user_id, const std::string& date);
  // kNotFound: no such note of the user; kConflict: the note has its event.
  Outcome<EventRecord> add_event(const Session& session, const NewEvent& event);

  BriefData brief(std::int64_t user_id, const std::string& date, int tasks, int summaries);

  // The analysis of confirmed transcripts (those in "processing"). Takes on
  // the oldest one that no other worker, in this process or another, has
  // taken on, runs `analyse` on its text and writes the note, its tasks and
  // the quota use, or marks it "quota_exceeded" ("failed" when `analyse`
  // finds nothing). A transcript whose worker dies before it is written is
  // taken on again. Its id; nothing when none is waiting.
  using Analyse = std::function<std::optional<Findings>(const std::string& raw_text)>;
  std::optional<std::int64_t> analyse_next(const Analyse& analyse, const ServiceSettings& settings,
                                           const std::string& month, const std::string& now);

 private:
  // The findings' writes for the job a worker took on.
  static void finish_job(Statements& s, const Job& job, const std::optional<Findings>& found,
                         const ServiceSettings& settings, const std::string& month, const std::string& now);
  static std::optional<TranscriptDetail> detail(Statements& s, std::int64_t user_id, std::int64_t id);
  static TokenPair issue_pair(Statements& s, std::int64_t user_id, const std::string& family,
                              const ServiceSettings& settings);
  static bool signed_in(Statements& s, const Session& session);

  std::unique_ptr<Database> database_;
};

}  // namespace kelvora::store
