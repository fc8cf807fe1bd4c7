#include "fatal.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/fatal_message.h"

namespace kelvora {

namespace {

// Long enough to be read; a window on a display nobody watches ends with it.
constexpr std::chrono::minutes kMessageTimeLimit{5};

}  // namespace

void fatal_stop(std::string_view message, std::string_view advice) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  // A terminal shows the line; the desktop's menu and a browser's link do not.
  if (!isatty(STDERR_FILENO)) {
    std::string text(message);
    if (!advice.empty()) text.append("\n\n").append(advice);
    kelvora::shell::show_fatal_message("Kelvora", "Kelvora başlatılamadı", text, kMessageTimeLimit);
  }
  // Ends at once: no window, worker or library teardown runs after a fatal stop.
  std::_Exit(kFatalExitStatus);
}

}  // namespace kelvora
