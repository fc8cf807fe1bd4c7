#include "fatal.h"

#include <cstdio>
#include <cstdlib>

namespace kelvora {

void fatal_stop(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  // Ends at once: no window, worker or library teardown runs after a fatal stop.
  std::_Exit(kFatalExitStatus);
}

}  // namespace kelvora
