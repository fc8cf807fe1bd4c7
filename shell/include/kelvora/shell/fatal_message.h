#pragma once
// A message window for a fatal stop: a program started from the desktop has
// no terminal, so a line on standard error alone reaches nobody.
#include <chrono>
#include <string_view>

namespace kelvora::shell {

// Hides the program's own windows, shows `text` under the heading `heading`
// in an error window titled `title` (kelvora-fatal-message beside the
// executable, a process of its own), and returns when the user has closed
// it, or after `time_limit` (a display nobody looks at, such as Xvfb, must
// not keep the process forever). Returns at once when it cannot be shown
// (no display, no helper). Main thread only.
void show_fatal_message(std::string_view title, std::string_view heading, std::string_view text,
                        std::chrono::seconds time_limit);

}  // namespace kelvora::shell
