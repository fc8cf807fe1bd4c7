// The service's records as the store hands them out and takes them in: plain
// values, the same whichever database keeps them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "analysis/category.h"
#include "analysis/tasks.h"

namespace kelvora::store {

// A signed-in caller: the user its access token named when the request came
// in, and the token, so a write checks it again in its own transaction.
struct Session {
  std::int64_t user_id = 0;
  std::string access_token;
};

// Why a write did not happen; each route words its own answer.
enum class Refusal {
  kSignedOut,  // the token stopped signing the user in (account deleted, family ended)
  kNotFound,
  kConflict,  // the record is already in the state the write would leave it in
};

template <typename T>
using Outcome = std::variant<T, Refusal>;

struct Done {};

struct TokenPair {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_in = 0;  // seconds the access token lives
};

struct SignInForm {
  std::string email;
  std::string name;                 // empty: keep the stored name (new users: the e-mail's local part)
  std::optional<std::string> plan;  // "free" or "pro"; nothing keeps the stored plan
  bool connect_calendar = false;    // true connects; false leaves the connection as it is
};

struct BriefSettings {
  std::optional<std::string> morning_brief_time;  // nothing: cleared
  bool continuous_listening_enabled = false;
};

// A change of the brief settings: a field left out stays as it is.
struct BriefSettingsChange {
  std::optional<std::optional<std::string>> morning_brief_time;
  std::optional<bool> continuous_listening_enabled;
};

struct UserRecord {
  std::int64_t id = 0;
  std::string name;
  std::string email;
  std::string provider;
  std::string plan;
  bool calendar_connected = false;
  std::string created_at;
  BriefSettings brief;
  std::int64_t ai_used = 0;  // AI uses in the month asked for
};

struct CategoryRef {
  std::int64_t id = 0;
  std::string name;
};

struct TranscriptRecord {
  std::int64_t id = 0;
  std::string raw_text;
  std::string source;
  std::string status;
  std::optional<std::string> suggested_category;
  std::string created_at;
  std::string updated_at;
  std::optional<CategoryRef> category;
};

struct TaskRecord {
  std::int64_t id = 0;
  std::optional<std::int64_t> note_id;
  std::string content;
  std::string status;
  std::optional<std::string> due_date;
  std::string created_at;
};

struct EventRecord {
  std::int64_t id = 0;
  std::optional<std::int64_t> note_id;
  std::string title;
  std::string start;
  std::string end;
  std::string created_at;
};

struct NoteRecord {
  std::int64_t id = 0;
  std::string summary;
  std::vector<TaskRecord> tasks;                  // in the order they were said
  std::optional<std::string> calendar_candidate;  // JSON
  std::string created_at;
};

struct TranscriptDetail {
  TranscriptRecord transcript;
  std::optional<NoteRecord> note;
  std::optional<EventRecord> event;
};

struct TranscriptPage {
  std::int64_t total = 0;              // all that match, not only this page
  std::vector<TranscriptRecord> rows;  // newest first
};

using analysis::CategoryProfile;

struct NewTranscript {
  std::string raw_text;
  std::string source;
  std::optional<std::string> suggested_category;
  std::string created_at;
};

struct NewEvent {
  std::optional<std::int64_t> note_id;
  std::string title;
  std::string start;
  std::string end;
  std::string created_at;
};

// The answer a post with an Idempotency-Key got: its status and JSON body.
struct StoredAnswer {
  int status = 0;
  std::string body;
};

// What the daily brief is made of.
struct BriefData {
  std::string name;
  bool calendar_connected = false;
  std::vector<EventRecord> events;  // today's, when connected
  std::int64_t pending_count = 0;
  std::vector<std::string> pending;    // newest notes' tasks first
  std::vector<std::string> summaries;  // newest first
};

// What the analysis made of a note's text.
struct Findings {
  std::string summary;
  std::optional<std::string> calendar_candidate;  // JSON
  std::vector<analysis::TaskDraft> tasks;
};

}  // namespace kelvora::store
