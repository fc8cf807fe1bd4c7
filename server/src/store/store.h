// Everything the service keeps, behind one interface: each call is one
// transaction (or one consistent read) of its own, so the routes above hold
// no SQL and open no transaction, and any number of service processes may
// share one database.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  virtual ~Store() = default;

  // Sign-in. Secrets go out to the client; only their hashes are kept.
  virtual std::optional<std::int64_t> authenticate(std::string_view access_token) = 0;
  // Creates the user on first use, found by e-mail afterwards.
  virtual std::int64_t sign_in(const SignInForm& form, std::string_view provider) = 0;
  virtual std::string issue_ticket(std::int64_t user_id, std::string_view provider,
                                   const ServiceSettings& settings) = 0;
  // A ticket works once, only for its provider and only before it expires;
  // a wrong or late use spends it too.
  virtual std::optional<TokenPair> exchange_ticket(std::string_view provider, std::string_view ticket,
                                                   const ServiceSettings& settings) = 0;
  // Replaces the refresh token by a new pair of its family; one presented
  // again after it was replaced ends the family.
  virtual std::optional<TokenPair> rotate(std::string_view refresh_token, const ServiceSettings& settings) = 0;

  // Users. `month` is the AI quota month whose use is counted.
  virtual std::optional<UserRecord> user(std::int64_t user_id, const std::string& month) = 0;
  virtual Outcome<BriefSettings> change_brief_settings(const Session& session, const BriefSettingsChange& change) = 0;
  // Everything of the user goes with the account.
  virtual Outcome<Done> delete_user(const Session& session) = 0;

  // Transcripts. `folded` is the Turkish-folded search text, empty for all.
  virtual TranscriptPage transcripts(std::int64_t user_id, std::string_view folded, std::int64_t offset,
                                     std::int64_t limit) = 0;
  virtual std::optional<TranscriptDetail> transcript(std::int64_t user_id, std::int64_t id) = 0;
  // Each of the user's categories in the order made, with its newest notes.
  virtual std::vector<CategoryProfile> category_profiles(std::int64_t user_id, int notes_per_category) = 0;
  // The answer kept under the user's key, when it was kept after `since`.
  virtual std::optional<StoredAnswer> remembered_answer(std::int64_t user_id, const std::string& key,
                                                        std::int64_t since) = 0;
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
  virtual Outcome<StoredAnswer> create_transcript(
      const Session& session, const NewTranscript& transcript, const std::optional<Keyed>& key,
      const std::function<StoredAnswer(const TranscriptDetail&)>& answer) = 0;
  // Files the transcript under the category of that name (made when the user
  // has none that folds alike) and hands it to the analysis. kConflict: it
  // was confirmed before.
  virtual Outcome<TranscriptDetail> confirm_category(const Session& session, std::int64_t id, const std::string& name,
                                                     const std::string& updated_at) = 0;
  virtual Outcome<Done> delete_transcript(const Session& session, std::int64_t id) = 0;

  // Tasks, newest notes' first, each note's in the order said; `status`
  // empty for all.
  virtual std::vector<TaskRecord> tasks(std::int64_t user_id, const std::string& status) = 0;
  virtual Outcome<TaskRecord> set_task_status(const Session& session, std::int64_t id, const std::string& status) = 0;

  // Calendar. `date` is "YYYY-MM-DD".
  virtual bool calendar_connected(std::int64_t user_id) = 0;
  virtual std::vector<EventRecord> events_on(std::int64_t user_id, const std::string& date) = 0;
  // kNotFound: no such note of the user; kConflict: the note has its event.
  virtual Outcome<EventRecord> add_event(const Session& session, const NewEvent& event) = 0;

  virtual BriefData brief(std::int64_t user_id, const std::string& date, int tasks, int summaries) = 0;

  // The analysis of confirmed transcripts (those in "processing"). Takes on
  // the oldest one that no other worker, in this process or another, has
  // taken on, runs `analyse` on its text and writes the note, its tasks and
  // the quota use, or marks it "quota_exceeded" ("failed" when `analyse`
  // finds nothing). A transcript whose worker dies before it is written is
  // taken on again. Its id; nothing when none is waiting.
  using Analyse = std::function<std::optional<Findings>(const std::string& raw_text)>;
  virtual std::optional<std::int64_t> analyse_next(const Analyse& analyse, const ServiceSettings& settings,
                                                   const std::string& month, const std::string& now) = 0;
};

}  // namespace kelvora::store
