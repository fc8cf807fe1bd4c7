// Process facts and the sized construction thread, for Linux.
#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include <kelvora/shell/engine/platform.h>
#include <kelvora/shell/builder.h>

namespace kelvora::shell {

namespace detail {

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\0') {
      // Each argument ends in a NUL: "app\0--x\0" gives "app" from 0 to 3, then "--x" from 4 to 7.
      // Two NULs in a row keep an empty argument, and an unreadable file gives an empty list.
      args.emplace_back(all, start, i - start);
      start = i + 1;
    }
  }
  return args;
}

Result<std::filesystem::path> executable_directory() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return failure("cannot resolve the executable's path: " + ec.message());
  return exe.parent_path();
}

}  // namespace detail

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& task) {
  auto fail = [stack_bytes](int code) { return detail::thread_stack_failure(stack_bytes, std::strerror(code)); };
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr)) return fail(rc);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  auto entry = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // Only the task's address is passed, which is valid because the join below keeps the caller
  // waiting until the task ends. A rejected stack size skips creation but still reaches the
  // attribute cleanup.
  if (rc == 0) rc = pthread_create(&thread, &attr, entry, const_cast<std::function<void()>*>(&task));
  pthread_attr_destroy(&attr);
  // pthread functions return their error code instead of setting errno, so rc is what the message
  // is built from.
  if (rc) return fail(rc);
  pthread_join(thread, nullptr);
  return success();
}

}  // namespace kelvora::shell
