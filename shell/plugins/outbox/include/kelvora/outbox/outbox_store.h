#pragma once
// The notes the user finished but the service has not yet confirmed, and the
// text being dictated, kept in an SQLite file in the user's data folder.
// Every write is committed and synced to disk before it returns, so a note
// or a draft that was acknowledged survives the app being killed.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kelvora/common/result.h>

struct sqlite3;

namespace kelvora::shell {

// Limits on what the pages may store; the service takes notes of up to 50,000 bytes.
inline constexpr std::size_t kMaxOutboxTextBytes = 64 * 1024;
inline constexpr std::size_t kMaxOutboxAccountBytes = 512;

// Why the file could not be used for what was asked.
enum class OutboxFault {
  kBusy,         // another program holds a lock on it: wait and try again
  kFull,         // no space left on its disk
  kNotWritable,  // the file or its folder may not be written (or read)
  kDamaged,      // not an SQLite file, its integrity check fails, or not ours
  kOther,
};

struct OutboxError {
  OutboxFault fault = OutboxFault::kOther;
  std::string message;  // "outbox: " and SQLite's or the system's words
};

template <typename T>
using OutboxResult = Result<T, OutboxError>;

struct OutboxNote {
  std::int64_t id = 0;
  std::string account;
  std::string key;  // 128 random bits as 32 hex digits, the post's Idempotency-Key
  std::string text;
  std::int64_t created_at_ms = 0;
};

class OutboxStore {
 public:
  struct Opened;
  // Opens the file at `path` (a symbolic link is followed), creating it and
  // its folder. Only a damaged file (not SQLite, failing its integrity check,
  // or tables of another shape) is moved aside, to
  // "<name>.damaged-<unix seconds>", and a new one made; `moved_aside` says
  // where. A file that is locked, on a full disk or not writable is left as
  // it is: either the open fails with that fault, or the store opens for
  // reading and `write_fault` says why writes will fail. A lock is waited
  // for up to `busy_wait` at each statement.
  static OutboxResult<Opened> open(const std::filesystem::path& path,
                                   std::chrono::milliseconds busy_wait = std::chrono::milliseconds(2000));

  OutboxStore(OutboxStore&&) noexcept;
  OutboxStore& operator=(OutboxStore&&) noexcept;
  ~OutboxStore();

  // Adds a note of `account` with a fresh key; with `clear_draft` the
  // account's draft goes in the same transaction, so the text is never in
  // both places or in neither.
  OutboxResult<OutboxNote> add(std::string_view account, std::string_view text, bool clear_draft);
  // Writes a note made earlier (its key and time kept); it gets a new id.
  OutboxResult<OutboxNote> add_kept(const OutboxNote& note, bool clear_draft);
  // The account's notes, oldest first. Rows that are not what this program
  // writes (edited by hand, damaged) are passed over.
  OutboxResult<std::vector<OutboxNote>> waiting(std::string_view account);
  // Removes the account's note `id`; false when there was none.
  OutboxResult<bool> remove(std::string_view account, std::int64_t id);

  // The account's draft; an empty text removes it.
  OutboxResult<void> set_draft(std::string_view account, std::string_view text);
  OutboxResult<std::optional<std::string>> draft(std::string_view account);

 private:
  struct Db;
  explicit OutboxStore(std::unique_ptr<Db> db);
  std::unique_ptr<Db> db_;
};

struct OutboxStore::Opened {
  OutboxStore store;
  std::optional<std::filesystem::path> moved_aside;
  // Set when the file can be read but not written (kFull or kNotWritable).
  std::optional<OutboxError> write_fault;
};

// A note not yet kept anywhere: a fresh key, the time now, no id.
OutboxNote new_outbox_note(std::string_view account, std::string_view text);

// What the pages may hand over: valid UTF-8 within the limits above.
bool acceptable_account(std::string_view account);
bool acceptable_text(std::string_view text);

}  // namespace kelvora::shell
