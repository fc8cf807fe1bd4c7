#pragma once
// A message window for a fatal stop: a program started from the desktop has
// no terminal, so a line on standard error alone reaches nobody.
#include <chrono>
#include <string_view>

namespace kelvora::shell {

// Shows `text` under the heading `heading` in a modal error window titled
// `title` and returns when the user has closed it, or after `time_limit`
// (a display nobody looks at, such as Xvfb, must not keep the process
// forever). Returns at once when no display can be opened. Main thread only.
void show_fatal_message(std::string_view title, std::string_view heading, std::string_view text,
                        std::chrono::seconds time_limit);

}  // namespace kelvora::shell
