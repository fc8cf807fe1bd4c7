// Process facts and the sized construction thread, for Windows. Text crosses
// from UTF-16 here, so paths and arguments with Turkish letters stay intact.
#include <windows.h>

#include <process.h>

#include <cerrno>
#include <string>
#include <system_error>

#include <kelvora/shell/engine/platform.h>
#include <kelvora/common/utf8.h>
#include <kelvora/common/windows_error.h>
#include <kelvora/shell/builder.h>

namespace kelvora::shell {

namespace detail {

std::vector<std::string> process_arguments() { return utf8_arguments(0, nullptr); }

Result<std::filesystem::path> executable_directory() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) return failure("cannot resolve the executable's path: " + windows_error_text(GetLastError()));
    if (length < name.size()) {
      name.resize(length);
      return std::filesystem::path(name).parent_path();
    }
    // Truncated: long paths (\\?\) go up to 32,767 characters.
    if (name.size() >= 32'768) return failure("cannot resolve the executable's path: too long");
    name.resize(name.size() * 2);
  }
}

}  // namespace detail

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& task) {
  auto entry = [](void* arg) -> unsigned {
    (*static_cast<const std::function<void()>*>(arg))();
    return 0;
  };
  // The size is a reservation, as on Linux: pages are committed as the
  // stack grows.
  const auto thread =
      _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), entry, const_cast<std::function<void()>*>(&task),
                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == 0) {
    return detail::thread_stack_failure(stack_bytes, std::generic_category().message(errno));
  }
  const auto handle = reinterpret_cast<HANDLE>(thread);
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
  return success();
}

}  // namespace kelvora::shell
