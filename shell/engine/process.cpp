// The process facts that need no platform code.
#include <string>
#include <system_error>

#include <kelvora/shell/engine/platform.h>

namespace kelvora::shell::detail {

std::filesystem::path current_directory() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path() : cwd;
}

Error thread_stack_failure(std::size_t stack_bytes, const std::string& reason) {
  return Error{"unable to create thread with " + std::to_string(stack_bytes >> 20) + "MiB stack: " + reason};
}

}  // namespace kelvora::shell::detail
