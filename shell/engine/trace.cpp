/*
 * Prints start-up milestones with steady-clock nanoseconds to stderr when tracing is on; only
 * differences between stamps are meaningful.
 */
#include <kelvora/shell/engine/trace.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kelvora::shell::detail {

bool tracing() {
  // Read once, on first use; even an empty value turns tracing on.
  static const bool kEnabled = std::getenv("KELVORA_STARTUP_TRACE") != nullptr;
  return kEnabled;
}

void trace(std::string_view milestone) {
  if (!tracing()) return;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
  std::fprintf(stderr, "kelvora-trace %.*s %lld\n", static_cast<int>(milestone.size()), milestone.data(),
               static_cast<long long>(ns.count()));
  std::fflush(stderr);
}

}  // namespace kelvora::shell::detail
