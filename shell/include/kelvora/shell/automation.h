#pragma once
// A copy started by a WebDriver session (test builds only) runs whatever
// else is running, and its driver's flag is no argument of the user's.
#include <span>
#include <string>
#include <vector>

namespace kelvora::shell {

inline constexpr std::string_view kAutomationFlag = "--automation";

inline bool started_by_automation(std::span<const std::string> args) {
#ifdef KELVORA_AUTOMATION
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == kAutomationFlag) return true;
  }
#else
  (void)args;
#endif
  return false;
}

// The command line as the user gave it.
inline std::vector<std::string> user_args(std::span<const std::string> args) {
  std::vector<std::string> out(args.begin(), args.end());
  if (started_by_automation(args)) std::erase(out, std::string(kAutomationFlag));
  return out;
}

}  // namespace kelvora::shell
