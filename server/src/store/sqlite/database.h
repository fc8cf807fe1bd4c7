// The store over SQLite: one database file for one machine, the default.
#pragma once

#include <string>

#include "pool.h"
#include "store/store.h"

namespace kelvora::store {

class SqliteStore final : public Store {
 public:
  // Opens (creating and migrating) the database file.
  explicit SqliteStore(std::string path) : pool_(std::move(path)) {}

  std::optional<std::int64_t> authenticate(std::string_view access_token) override;
  std::int64_t sign_in(const SignInForm& form, std::string_view provider) override;
  std::string issue_ticket(std::int64_t user_id, std::string_view provider, const ServiceSettings& settings) override;
  std::optional<TokenPair> exchange_ticket(std::string_view provider, std::string_view ticket,
                                           const ServiceSettings& settings) override;
  std::optional<TokenPair> rotate(std::string_view refresh_token, const ServiceSettings& settings) override;

  std::optional<UserRecord> user(std::int64_t user_id, const std::string& month) override;
  Outcome<BriefSettings> change_brief_settings(const Session& session, const BriefSettingsChange& change) override;
  Outcome<Done> delete_user(const Session& session) override;

  TranscriptPage transcripts(std::int64_t user_id, std::string_view folded, std::int64_t offset,
                             std::int64_t limit) override;
  std::optional<TranscriptDetail> transcript(std::int64_t user_id, std::int64_t id) override;
  std::vector<CategoryProfile> category_profiles(std::int64_t user_id, int notes_per_category) override;
  std::optional<StoredAnswer> remembered_answer(std::int64_t user_id, const std::string& key,
                                                std::int64_t since) override;
  Outcome<StoredAnswer> create_transcript(const Session& session, const NewTranscript& transcript,
                                          const std::optional<Keyed>& key,
                                          const std::function<StoredAnswer(const TranscriptDetail&)>& answer) override;
  Outcome<TranscriptDetail> confirm_category(const Session& session, std::int64_t id, const std::string& name,
                                             const std::string& updated_at) override;
  Outcome<Done> delete_transcript(const Session& session, std::int64_t id) override;

  std::vector<TaskRecord> tasks(std::int64_t user_id, const std::string& status) override;
  Outcome<TaskRecord> set_task_status(const Session& session, std::int64_t id, const std::string& status) override;

  bool calendar_connected(std::int64_t user_id) override;
  std::vector<EventRecord> events_on(std::int64_t user_id, const std::string& date) override;
  Outcome<EventRecord> add_event(const Session& session, const NewEvent& event) override;

  BriefData brief(std::int64_t user_id, const std::string& date, int tasks, int summaries) override;

  std::optional<std::int64_t> analyse_next(const Analyse& analyse, const ServiceSettings& settings,
                                           const std::string& month, const std::string& now) override;

 private:
  db::Pool pool_;
};

}  // namespace kelvora::store
