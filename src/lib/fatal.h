#pragma once
// Start-up failures are fatal: one line on standard error, exit status 101.
#include <string_view>

#include "kelvora/exit_status.h"

namespace kelvora {

[[noreturn]] void fatal_stop(std::string_view message);

}  // namespace kelvora
