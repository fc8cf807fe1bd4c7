#pragma once
// Start-up failures are fatal: one line on standard error, exit status 101.
// Started from the desktop, with no terminal to show that line, the same
// text also appears in a message window first.
#include <string_view>

#include <kelvora/common/exit_status.h>

namespace kelvora {

// In the window, `cause` (Turkish; "Kelvora başlatılamadı" when empty) heads
// the message, and `advice` (Turkish, may be empty) follows it.
[[noreturn]] void fatal_stop(std::string_view message, std::string_view cause = {}, std::string_view advice = {});

}  // namespace kelvora
