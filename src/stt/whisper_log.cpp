/*
 * Installs whisper.cpp's process-wide log callback, which either writes to stderr or drops the
 * text; the environment variable asks for output only when it is exactly "1".
 */
#include <kelvora/stt/whisper_log.h>

#include <whisper.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kelvora::stt {

bool whisper_log_wanted() {
  const char* value = std::getenv(kWhisperLogVariable);
  return value != nullptr && std::string_view(value) == "1";
}

void route_whisper_log(bool show) {
  if (show) {
    whisper_log_set([](ggml_log_level, const char* text, void*) { std::fputs(text, stderr); }, nullptr);
  } else {
    whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  }
}

}  // namespace kelvora::stt
