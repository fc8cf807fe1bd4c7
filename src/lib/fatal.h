#pragma once
// Start-up failures are fatal: one line on standard error, exit status 101.
#include <string_view>

namespace kelvora {

inline constexpr int kFatalExitStatus = 101;

[[noreturn]] void fatal_stop(std::string_view message);

}  // namespace kelvora
