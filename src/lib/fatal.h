#pragma once
// Start-up failures are fatal: one line on standard error, exit status 101.
// Started from the desktop, with no terminal to show that line, the same
// text also appears in a message window first.
#include <string_view>

#include <kelvora/common/exit_status.h>

namespace kelvora {

// `advice` (Turkish, may be empty) follows the message in the window only.
[[noreturn]] void fatal_stop(std::string_view message, std::string_view advice = {});

}  // namespace kelvora
