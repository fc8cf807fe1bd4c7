#pragma once
// The setup hook: loads the speech model beside the executable into the
// shared speech state, which every command then receives.
#include <filesystem>
#include <string>

#include <kelvora/shell/app.h>
#include <kelvora/shell/result.h>

namespace kelvora {

inline constexpr const char* kModelPath = "models/ggml-tiny.bin";

kelvora::shell::Result<void> setup_app(const kelvora::shell::AppHandle& app);

// What the fatal stop's window says about the failure the setup hook last
// returned: its cause as a heading and the advice below the message; both
// empty when there was none.
struct SetupFailureWords {
  std::string cause;
  std::string advice;
};
const SetupFailureWords& setup_failure_words();

}  // namespace kelvora
