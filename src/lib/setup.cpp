#include "setup.h"

#include <cstdio>
#include <memory>

#include "fatal.h"
#include <kelvora/stt/live_words.h>
#include "model_failure.h"
#include <kelvora/stt/model_diagnosis.h>
#include <kelvora/stt/model_origin.h>
#include <kelvora/stt/speech_state.h>
#include <kelvora/stt/whisper_log.h>

namespace kelvora {

namespace {

SetupFailureWords& failure_words() {
  static SetupFailureWords words;
  return words;
}

// The Debian package puts its model helper beside the program; a build tree
// has none.
Installation installation_of(const std::filesystem::path& resource_dir) {
#ifdef _WIN32
  (void)resource_dir;
  return Installation::kWindowsInstaller;
#else
  std::error_code ec;
  return std::filesystem::is_regular_file(resource_dir / "download-tiny.sh", ec) ? Installation::kDebianPackage
                                                                                 : Installation::kSourceTree;
#endif
}

}  // namespace

const SetupFailureWords& setup_failure_words() { return failure_words(); }

kelvora::shell::Result<void> setup_app(const kelvora::shell::AppHandle& app) {
  auto dir = app.resource_dir();
  if (!dir) fatal_stop("resource dizini bulunamadı: " + dir.error().message);
  // One relative path for every system: Windows takes the forward slash
  // beside the directory's backslashes.
  auto model = dir.value() / kModelPath;
  std::fprintf(stderr, "%s\n", stt::model_in_use_line(model).c_str());
  stt::route_whisper_log(stt::whisper_log_wanted());
  auto state = stt::create_speech_state(model);
  if (!state) {
    auto words = model_failure_words(stt::diagnose_model_file(model), model, installation_of(dir.value()));
    failure_words() = {std::move(words.cause), std::move(words.advice)};
    return kelvora::shell::failure(state.error().message);
  }
  // The window says so too: otherwise the user hears one sentence and reads another.
  state.value().generated_test_model = stt::is_generated_test_model(model);
  state.value().live_words = stt::live_words_wanted();
  app.manage(std::make_shared<stt::SpeechState>(std::move(state).value()));
  return kelvora::shell::success();
}

}  // namespace kelvora
