#pragma once
// The outbox as the pages use it: the store on disk, and what it keeps in
// memory while the file cannot be written (another program holds a lock on
// it, or its disk is full), written as soon as it can be. A thread of its own
// tries again every `retry_every` while anything waits, and says when the
// state changes. A file that may not be written is left alone: the notes in
// it are listed, new ones are refused (the pages then post them directly).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <kelvora/outbox/outbox_store.h>

namespace kelvora::shell {

enum class OutboxState {
  kReady,           // everything acknowledged is on disk
  kWaitingForFile,  // another program holds the file; waiting for it
  kDiskFull,        // no space: what could not be written waits in memory
  kNotWritable,     // the file or folder may not be written: notes go directly
  kUnavailable,     // no outbox at all (no data folder, or the file cannot be used)
};

// "ready", "waiting-for-file", "disk-full", "not-writable", "unavailable".
std::string_view outbox_state_name(OutboxState state);

struct OutboxStatus {
  OutboxState state = OutboxState::kReady;
  std::filesystem::path path;
  std::string reason;                                // SQLite's or the system's words, for the log
  std::size_t unsaved = 0;                           // notes held in memory only
  std::optional<std::filesystem::path> moved_aside;  // a damaged file put aside (said once)

  bool operator==(const OutboxStatus&) const = default;
};

struct KeptNote {
  OutboxNote note;
  bool on_disk = true;
};

class Outbox {
 public:
  struct Options {
    std::chrono::milliseconds busy_wait{250};
    std::chrono::milliseconds retry_every{1000};
  };
  using Listener = std::function<void(const OutboxStatus&)>;

  // Opens `path` at once; `on_change` is called (on the outbox's thread)
  // whenever the status changes afterwards.
  Outbox(std::filesystem::path path, Options options, Listener on_change);
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;
  ~Outbox();

  // The status; the damaged file's new name only to the first who asks.
  OutboxStatus status();
  // The same, telling nobody.
  OutboxStatus peek();

  // Refused only when the file may not be written or there is no outbox.
  OutboxResult<KeptNote> add(std::string_view account, std::string_view text, bool clear_draft);
  // On disk and in memory, oldest first; while the file is locked, those
  // last read from it.
  OutboxResult<std::vector<KeptNote>> waiting(std::string_view account);
  OutboxResult<bool> remove(std::string_view account, std::int64_t id);
  OutboxResult<void> set_draft(std::string_view account, std::string_view text);
  OutboxResult<std::optional<std::string>> draft(std::string_view account);

  // One attempt now to open the file and write what waits (the thread's
  // work; tests call it to not depend on timing).
  void retry_now();

 private:
  struct Removal {
    std::string account;
    std::int64_t id;
    auto operator<=>(const Removal&) const = default;
  };

  // All below under mutex_.
  void try_open();
  void flush();
  void fail(const OutboxError& error);
  bool pending() const;
  OutboxStatus snapshot() const;
  void notify_if_changed(std::unique_lock<std::mutex>& lock);
  void serve();

  const std::filesystem::path path_;
  const Options options_;
  const Listener on_change_;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::optional<OutboxStore> store_;
  OutboxState state_ = OutboxState::kUnavailable;
  std::string reason_;
  std::optional<std::filesystem::path> moved_aside_;
  OutboxStatus last_said_;

  // Notes acknowledged while the file could not be written, with ids of
  // their own below zero; once written, their new ids.
  std::vector<OutboxNote> unsaved_;
  std::int64_t next_memory_id_ = -1;
  std::map<std::int64_t, std::int64_t> written_as_;
  std::set<Removal> removals_;                 // sent notes still on disk
  std::map<std::string, std::string> drafts_;  // "" removes the draft
  std::map<std::string, std::vector<OutboxNote>> last_read_;

  std::thread thread_;
};

}  // namespace kelvora::shell
