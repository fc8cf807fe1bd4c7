#pragma once
// Start-up milestones for the start-up benchmark. Silent unless the
// environment variable KELVORA_STARTUP_TRACE is set.
#include <string_view>

namespace kelvora::shell::detail {

bool tracing();
// Writes "kelvora-trace <milestone> <CLOCK_MONOTONIC nanoseconds>" to stderr.
void trace(std::string_view milestone);

}  // namespace kelvora::shell::detail
