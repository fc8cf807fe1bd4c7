// Loads a speech model from the path given as the only argument, transcribes
// a second of tone with it, and prints the text. Exits 0 when the text is the
// test model's. The path is taken as the system gives it (the wide command
// line on Windows), so a folder named with Turkish letters must come through.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <kelvora/common/utf8.h>
#include <kelvora/stt/speech_state.h>
#include <kelvora/stt/transcribe.h>
#include <kelvora/stt/test_model_text.h>

int main(int argc, char** argv) {
  const std::vector<std::string> args = kelvora::utf8_arguments(argc, argv);
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: transcribe_path_check MODEL\n");
    return 2;
  }
  auto state = kelvora::stt::create_speech_state(kelvora::path_of_utf8(args[1]));
  if (!state.ok()) {
    std::fprintf(stderr, "%s: %s\n", args[1].c_str(), state.error().message.c_str());
    return 1;
  }
  constexpr std::uint32_t kRate = 16000;
  std::vector<float> tone(kRate);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = 0.2f * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * i / kRate));
  state.value().samples->store(std::move(tone));
  state.value().sample_rate->store(kRate);
  state.value().voice_heard->store(true);
  auto text = kelvora::stt::transcribe_recording(state.value());
  if (!text.ok()) {
    std::fprintf(stderr, "%s\n", text.error().message.c_str());
    return 1;
  }
  std::printf("%s\n", text.value().c_str());
  return text.value() == kelvora::modelgen::kTestModelText ? 0 : 1;
}
