#include "fatal.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <kelvora/shell/fatal_message.h>

namespace kelvora {

namespace {

// Long enough to be read; a window on a display nobody watches ends with it.
constexpr std::chrono::minutes kMessageTimeLimit{5};

// A terminal shows the line; the desktop's menu and a browser's link do not.
// On Windows a program of the graphical subsystem started from the desktop
// has no standard error at all; one that has it was started by something
// that reads it (a console, a script, a test).
bool standard_error_is_read() {
#ifdef _WIN32
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
#else
  return isatty(STDERR_FILENO);
#endif
}

}  // namespace

void fatal_stop(std::string_view message, std::string_view cause, std::string_view advice) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  if (!standard_error_is_read()) {
    std::string text(message);
    if (!advice.empty()) text.append("\n\n").append(advice);
    constexpr std::string_view kTitle = "Kelvora başlatılamadı";
    kelvora::shell::show_fatal_message(kTitle, cause.empty() ? kTitle : cause, text, kMessageTimeLimit);
  }
  // Ends at once: no window, worker or library teardown runs after a fatal stop.
  std::_Exit(kFatalExitStatus);
}

}  // namespace kelvora
