#pragma once
// The setup hook: loads the speech model beside the executable into the
// shared speech state, which every command then receives.
#include "shell/app.h"
#include "shell/result.h"

namespace kelvora {

inline constexpr const char* kModelPath = "models/ggml-tiny.bin";

kelvora::shell::Result<void> setup_app(const kelvora::shell::AppHandle& app);

}  // namespace kelvora
