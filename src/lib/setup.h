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

// How to get the model into `resource_dir`, in Turkish, for the fatal stop's
// window: the package's download command when the program runs from the
// package (its download script lies beside it), else the source tree's.
std::string model_advice(const std::filesystem::path& resource_dir);

// The advice for the failure the setup hook last returned; empty when there
// was none or it has no advice.
const std::string& setup_failure_advice();

}  // namespace kelvora
