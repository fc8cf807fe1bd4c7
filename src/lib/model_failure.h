#pragma once
// What the fatal stop's window says when the speech model cannot be loaded:
// the cause in a Turkish sentence (its heading) and what to do about it,
// for the way this copy of the app was installed.
#include <filesystem>
#include <string>

#include <kelvora/stt/model_diagnosis.h>

namespace kelvora {

enum class Installation {
  kDebianPackage,  // /usr/lib/kelvora-desktop, the model from kelvora-model-tiny
  kWindowsInstaller,
  kSourceTree,  // a build of one's own
};

inline constexpr const char* kModelPackage = "kelvora-model-tiny";

struct ModelFailureWords {
  std::string cause;   // the window's heading
  std::string advice;  // below the failure's own message
};

ModelFailureWords model_failure_words(stt::ModelFileProblem problem, const std::filesystem::path& model,
                                      Installation installation);

}  // namespace kelvora
