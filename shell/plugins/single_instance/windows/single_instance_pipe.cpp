#include "single_instance_pipe.h"

#include <sddl.h>

#include <algorithm>
#include <vector>

#include <kelvora/common/utf8.h>
#include <kelvora/common/windows_error.h>

namespace kelvora::shell::windows_instance {

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    Handle old(std::move(*this));
    h_ = std::exchange(other.h_, nullptr);
  }
  return *this;
}

Handle::~Handle() {
  if (h_) CloseHandle(h_);
}

Error windows_error(const char* call, DWORD code) {
  return failure(std::string(call) + ": " + kelvora::windows_error_text(code));
}

Result<std::string> process_user_sid(HANDLE process) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return windows_error("OpenProcessToken", GetLastError());
  const Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return windows_error("GetTokenInformation", GetLastError());
  std::vector<std::byte> buffer(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
    return windows_error("GetTokenInformation", GetLastError());
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
    return windows_error("ConvertSidToStringSidW", GetLastError());
  std::string sid = kelvora::utf8_of(std::wstring_view(text));
  LocalFree(text);
  return sid;
}

Result<std::string> current_user_sid() { return process_user_sid(GetCurrentProcess()); }

Result<std::wstring> pipe_name(std::string_view id) {
  auto sid = current_user_sid();
  if (!sid) return sid.error();
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  return kelvora::wide_of("\\\\.\\pipe\\" + std::string(id) + "-" + *sid + "-" + std::to_string(session));
}

Result<std::optional<Handle>> win_election(std::string_view id) {
  auto sid = current_user_sid();
  if (!sid) return sid.error();
  const std::wstring name = kelvora::wide_of("Local\\" + std::string(id) + "-" + *sid);
  Handle mutex(CreateMutexW(nullptr, FALSE, name.c_str()));
  const DWORD code = GetLastError();
  // Another user's object of that name is as good as taken.
  if (!mutex && code == ERROR_ACCESS_DENIED) return std::optional<Handle>{};
  if (!mutex) return windows_error("CreateMutexW", code);
  // Ours is closed at once, so it never keeps a finished winner's mutex alive.
  if (code == ERROR_ALREADY_EXISTS) return std::optional<Handle>{};
  return std::optional<Handle>{std::move(mutex)};
}

Result<PipeSecurity> PipeSecurity::for_current_user() {
  auto sid = current_user_sid();
  if (!sid) return sid.error();
  // Protected DACL: full access for this user and for the system, nobody else.
  const std::wstring sddl = kelvora::wide_of("D:P(A;;GA;;;" + *sid + ")(A;;GA;;;SY)");
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return windows_error("ConvertStringSecurityDescriptorToSecurityDescriptorW", GetLastError());
  PipeSecurity security;
  security.descriptor_.reset(descriptor);
  security.attributes_.nLength = sizeof(SECURITY_ATTRIBUTES);
  security.attributes_.lpSecurityDescriptor = descriptor;
  security.attributes_.bInheritHandle = FALSE;
  return security;
}

Result<Handle> create_instance(const std::wstring& name, PipeSecurity& security, bool first, DWORD* code) {
  const DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  const DWORD pipe_mode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
  Handle pipe(CreateNamedPipeW(name.c_str(), open_mode, pipe_mode, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0,
                               security.attributes()));
  if (!pipe) {
    const DWORD error = GetLastError();
    if (code) *code = error;
    return windows_error("CreateNamedPipeW", error);
  }
  return pipe;
}

Result<void> send_hand_over(const std::wstring& name, std::string_view message, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  };
  Handle pipe;
  for (;;) {
    pipe = Handle(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe) break;
    const DWORD code = GetLastError();
    if (code != ERROR_PIPE_BUSY) return windows_error("CreateFileW", code);
    // Every instance is taken: wait for the receiver to offer the next one.
    if (left() <= 0 || !WaitNamedPipeW(name.c_str(), static_cast<DWORD>(std::max<long long>(left(), 1))))
      return failure("the running copy's pipe stayed busy");
  }
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr))
    return windows_error("SetNamedPipeHandleState", GetLastError());

  // The name is no proof: a pipe of that name may have been made by someone else.
  ULONG server_pid = 0;
  if (!GetNamedPipeServerProcessId(pipe.get(), &server_pid))
    return windows_error("GetNamedPipeServerProcessId", GetLastError());
  const Handle server(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server_pid));
  if (!server) return windows_error("OpenProcess", GetLastError());
  auto server_sid = process_user_sid(server.get());
  auto my_sid = current_user_sid();
  if (!server_sid) return server_sid.error();
  if (!my_sid) return my_sid.error();
  if (*server_sid != *my_sid) return failure("the pipe belongs to another user");
  // This copy was started by the user and may take the foreground; the
  // running copy may not, unless handed the right to before it is asked to
  // focus its window.
  AllowSetForegroundWindow(server_pid);

  // The receiver reads up to the limit and drops a peer past its deadline,
  // so this write ends either way. Waiting for the answer is done by peeking
  // at the pipe, which needs no cancellation when it times out.
  DWORD transferred = 0;
  if (!WriteFile(pipe.get(), message.data(), static_cast<DWORD>(message.size()), &transferred, nullptr) ||
      transferred != message.size())
    return failure("the hand-over could not be sent");
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe.get(), nullptr, 0, nullptr, &available, nullptr))
      return failure("the running copy refused the hand-over");
    if (available > 0) break;
    if (left() <= 0) return failure("the running copy did not acknowledge the hand-over");
    Sleep(5);
  }
  char ack = 0;
  if (!ReadFile(pipe.get(), &ack, 1, &transferred, nullptr) || transferred != 1 || ack != kAck)
    return failure("the running copy did not acknowledge the hand-over");
  return success();
}

}  // namespace kelvora::shell::windows_instance
