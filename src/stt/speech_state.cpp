/*
 * Builds the idle state a recording starts from and wraps a failed model load in the startup
 * message. The flags, samples and rate sit behind shared pointers, so copies of the state work on
 * the same objects.
 */
#include <kelvora/stt/speech_state.h>

#include <string>

#include <kelvora/stt/model_loader.h>

namespace kelvora::stt {

SpeechState make_speech_state(WhisperContext context) {
  return SpeechState{
      std::move(context),
      std::make_shared<std::atomic<bool>>(false),
      std::make_shared<std::atomic<bool>>(false),
      std::make_shared<SampleBuffer>(),
      std::make_shared<Guarded<std::uint32_t>>(kInitialSampleRate),
      std::make_shared<std::atomic<bool>>(false),
  };
}

Result<SpeechState> create_speech_state(const std::filesystem::path& model_path) {
  Result<WhisperContext> context = load_model(model_path);
  if (!context) {
    return Error{std::string(kLoadFailedPrefix) + " " + context.error().message};
  }
  return make_speech_state(std::move(context).value());
}

}  // namespace kelvora::stt
