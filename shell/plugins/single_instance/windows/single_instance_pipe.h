#pragma once
// Named-pipe plumbing of the Windows single-instance guard: owned handles,
// the user's identity, the pipe's name and security, and one hand-over
// exchange from a later copy's side.
#include <windows.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <kelvora/shell/result.h>

namespace kelvora::shell::windows_instance {

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle();

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HANDLE h_ = nullptr;
};

// "<call>: <the system's text for code>".
Error windows_error(const char* call, DWORD code);

// The user SID of a process's access token, as "S-1-5-21-...".
Result<std::string> process_user_sid(HANDLE process);
Result<std::string> current_user_sid();

// \\.\pipe\<id>-<user SID>-<session id>: one name per application, user and
// logon session, so copies of other users or sessions never meet.
Result<std::wstring> pipe_name(std::string_view id);

// The election: a named mutex in this logon session, Local\<id>-<user SID>,
// created by the running copy and held for its lifetime; the system frees it
// when its holder ends, however it ends. The mutex, when this process won;
// nothing while another process holds it.
//
// The pipe's own FILE_FLAG_FIRST_PIPE_INSTANCE would elect alone on Windows,
// but Wine ignores it; it still guards the pipe name behind the mutex.
Result<std::optional<Handle>> win_election(std::string_view id);

// A security descriptor that lets only this user (and the system) open the
// pipe, for CreateNamedPipeW.
class PipeSecurity {
 public:
  static Result<PipeSecurity> for_current_user();
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  struct Free {
    void operator()(void* p) const { LocalFree(p); }
  };
  std::unique_ptr<void, Free> descriptor_;
  SECURITY_ATTRIBUTES attributes_{};
};

// One pipe instance of the running copy: message mode, overlapped, local
// clients only. `first` claims the name: it fails with ERROR_ACCESS_DENIED
// while another process holds it. `code` receives the system's error code.
Result<Handle> create_instance(const std::wstring& name, PipeSecurity& security, bool first, DWORD* code = nullptr);

// Connects, checks that the running copy belongs to this user, lets it take
// the foreground (for the focus request), sends `message` and waits for the
// one-byte acknowledgement. Failure means "not reached".
Result<void> send_hand_over(const std::wstring& name, std::string_view message, std::chrono::milliseconds timeout);

inline constexpr char kAck = '\x06';

}  // namespace kelvora::shell::windows_instance
