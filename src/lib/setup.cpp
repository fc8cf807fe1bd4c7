#include "setup.h"

#include <cstdio>
#include <memory>

#include "fatal.h"
#include <kelvora/stt/live_words.h>
#include <kelvora/stt/model_origin.h>
#include <kelvora/stt/speech_state.h>
#include <kelvora/stt/whisper_log.h>

namespace kelvora {

namespace {

std::string& failure_advice() {
  static std::string advice;
  return advice;
}

}  // namespace

std::string model_advice(const std::filesystem::path& resource_dir) {
  if (std::filesystem::is_regular_file(resource_dir / "download-tiny.sh")) {
    return "Konuşma modeli yüklenemedi. Bir uçbirimde şu komutla indirin, sonra Kelvora'yı yeniden açın:\n"
           "sudo kelvora-desktop-get-model";
  }
  return "Konuşma modeli yüklenemedi. Kaynak ağacında şu komutla indirin, sonra Kelvora'yı yeniden açın:\n"
         "models/download-tiny.sh " +
         (resource_dir / "models").string();
}

const std::string& setup_failure_advice() { return failure_advice(); }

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
    failure_advice() = model_advice(dir.value());
    return kelvora::shell::failure(state.error().message);
  }
  // The window says so too: otherwise the user hears one sentence and reads another.
  state.value().generated_test_model = stt::is_generated_test_model(model);
  state.value().live_words = stt::live_words_wanted();
  app.manage(std::make_shared<stt::SpeechState>(std::move(state).value()));
  return kelvora::shell::success();
}

}  // namespace kelvora
