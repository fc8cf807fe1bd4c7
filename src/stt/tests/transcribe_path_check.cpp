// Loads a speech model from the path given as the first argument and
// transcribes with it, printing the text:
//
//   transcribe_path_check MODEL          a second of tone; exits 0 when the
//                                        text is the generated test model's
//   transcribe_path_check MODEL SPEECH   the fixture sentence's speech (raw
//                                        floats, real_speech_fixture.h); exits 0
//                                        when the text is the Linux build's
//
// The paths are taken as the system gives them (the wide command line on
// Windows), so a folder named with Turkish letters must come through.
#include <cmath>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <kelvora/common/utf8.h>
#include <kelvora/stt/speech_state.h>
#include <kelvora/stt/transcribe.h>
#include <kelvora/stt/test_model_text.h>
#include "real_speech_fixture.h"

namespace {

std::vector<float> tone(std::uint32_t rate) {
  std::vector<float> samples(rate);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.2f * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * i / rate));
  return samples;
}

std::vector<float> read_floats(const std::string& path) {
  std::ifstream in(kelvora::path_of_utf8(path), std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<float> samples(bytes.size() / sizeof(float));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::memcpy(&samples[i], bytes.data() + i * sizeof(float), sizeof(float));
  }
  return samples;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = kelvora::utf8_arguments(argc, argv);
  if (args.size() != 2 && args.size() != 3) {
    std::fprintf(stderr, "usage: transcribe_path_check MODEL [SPEECH]\n");
    return 2;
  }
  auto state = kelvora::stt::create_speech_state(kelvora::path_of_utf8(args[1]));
  if (!state.ok()) {
    std::fprintf(stderr, "%s: %s\n", args[1].c_str(), state.error().message.c_str());
    return 1;
  }
  const bool fixture = args.size() == 3;
  const std::uint32_t rate = fixture ? kelvora::stt::testing::kFixtureRate : 16000;
  std::vector<float> samples = fixture ? read_floats(args[2]) : tone(rate);
  if (samples.empty()) {
    std::fprintf(stderr, "%s: no samples\n", args[2].c_str());
    return 1;
  }
  state.value().samples->store(std::move(samples));
  state.value().sample_rate->store(rate);
  state.value().voice_heard->store(true);
  auto text = kelvora::stt::transcribe_recording(state.value());
  if (!text.ok()) {
    std::fprintf(stderr, "%s\n", text.error().message.c_str());
    return 1;
  }
  std::printf("%s\n", text.value().c_str());
  const std::string want =
      fixture ? std::string(kelvora::stt::testing::kFixtureText) : std::string(kelvora::modelgen::kTestModelText);
  return text.value() == want ? 0 : 1;
}
