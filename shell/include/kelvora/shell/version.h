#pragma once
#include <string_view>

namespace kelvora::shell {
// The shell library's own version, reported to pages and to WebDriver.
inline constexpr std::string_view kShellVersion = "0.1.0";
}  // namespace kelvora::shell
