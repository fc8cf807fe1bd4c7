#pragma once
// The notes the user finished but the service has not yet confirmed, and the
// text being dictated, kept in an SQLite file in the user's data folder.
// Every write is committed and synced to disk before it returns, so a note
// or a draft that was acknowledged survives the app being killed.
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
  // Opens the file at `path`, creating it and its folder. A file that is not a
  // usable outbox (damaged, unreadable, another format) is moved aside to
  // "<name>.damaged-<unix seconds>" and a new one made; `moved_aside` says where.
  static Result<Opened> open(const std::filesystem::path& path);

  OutboxStore(OutboxStore&&) noexcept;
  OutboxStore& operator=(OutboxStore&&) noexcept;
  ~OutboxStore();

  // Adds a note of `account` with a fresh key; with `clear_draft` the
  // account's draft goes in the same transaction, so the text is never in
  // both places or in neither.
  Result<OutboxNote> add(std::string_view account, std::string_view text, bool clear_draft);
  // The account's notes, oldest first. Rows that are not what this program
  // writes (edited by hand, damaged) are passed over.
  Result<std::vector<OutboxNote>> waiting(std::string_view account);
  // Removes the account's note `id`; false when there was none.
  Result<bool> remove(std::string_view account, std::int64_t id);

  // The account's draft; an empty text removes it.
  Result<void> set_draft(std::string_view account, std::string_view text);
  Result<std::optional<std::string>> draft(std::string_view account);

 private:
  struct Db;
  explicit OutboxStore(std::unique_ptr<Db> db);
  std::unique_ptr<Db> db_;
};

struct OutboxStore::Opened {
  OutboxStore store;
  std::optional<std::filesystem::path> moved_aside;
};

// What the pages may hand over: valid UTF-8 within the limits above.
bool acceptable_account(std::string_view account);
bool acceptable_text(std::string_view text);

}  // namespace kelvora::shell
