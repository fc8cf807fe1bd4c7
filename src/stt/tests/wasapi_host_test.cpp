// The WASAPI host under Wine, whose audio driver talks to PulseAudio: with
// no server at all, and against the private virtual microphone of
// tests/support (see with-virtual-microphone.sh), which these tests feed by
// starting Linux programs (Wine runs them as they are).
#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <kelvora/audio/audio_input.h>
#include <kelvora/common/utf8.h>
#include <kelvora/stt/recording_session.h>
#include <kelvora/stt/sample_intake.h>
#include <kelvora/stt/transcribe.h>
#include <kelvora/stt/test_model_text.h>

namespace kelvora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An unset variable reads as an empty one, and a null pointer never reaches the std::string
// constructor.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The virtual microphone tests need a server address and no KELVORA_NO_AUDIO. With neither
// variable set, these tests and the one without a server are all skipped.
bool with_virtual_microphone() {
  return !environment("PULSE_SERVER").empty() && environment("KELVORA_NO_AUDIO").empty();
}

// Starts a Linux shell command beside the test; Wine gives no handle to wait
// on, so the command leaves a file behind when it is done.
std::filesystem::path run_on_linux(const std::string& command) {
  // The counter gives each command of this process its own file, done-1, done-2 and so on, so one
  // command's end is not taken for another's.
  static int n = 0;
  const std::string done = environment("XDG_RUNTIME_DIR") + "/done-" + std::to_string(++n);
  // The semicolon runs touch even when the command fails, so the file marks the end and not
  // success. The command stands inside double quotes and must hold none itself; single quotes are
  // fine.
  const std::string line = "/bin/sh -c \"(" + command + "); touch '" + done + "'\"";
  // CreateProcessW may write into its command line, so it gets a buffer of its own that can be
  // changed.
  std::wstring wide = wide_of(line);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  EXPECT_TRUE(CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
  // Closing the handles does not end the process. After a failed start both are still null and are
  // skipped.
  if (process.hProcess) CloseHandle(process.hProcess);
  if (process.hThread) CloseHandle(process.hThread);
  // Z: is Wine's drive for the Linux root.
  return std::filesystem::path("Z:" + done);
}

bool wait_for_file(const std::filesystem::path& path, std::chrono::seconds timeout) {
  const auto until = Clock::now() + timeout;
  while (Clock::now() < until) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Both programs run under a 30 s timeout, so a stuck player ends by itself.
std::string play_tone(double seconds) {
  return "timeout 30 sox -n -r 48000 -c 2 -t wav - synth " + std::to_string(seconds) +
         " sine 440 vol 0.3 | XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR timeout 30 paplay --device=vspk";
}

// Collects what a recording emits. The emitter keeps a pointer to this object, so it must outlive
// the recording. The tests read the list without the lock, and do so only after wait_for_worker.
struct Events {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, nlohmann::json>> list;

  stt::Emit emitter() {
    return [this](const std::string& name, const nlohmann::json& payload) {
      std::lock_guard lock(mutex);
      list.emplace_back(name, payload);
      changed.notify_all();
    };
  }
  // The condition is checked before sleeping, so an event that came before the call is not missed.
  bool wait_for_one(std::chrono::seconds timeout) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return !list.empty(); });
  }
};

// The state's own handle to is_recording counts as one; a higher count means the recording still
// holds a copy. Gives up silently after 2000 waits of 5 ms, about 10 s.
void wait_for_worker(const stt::SpeechState& state) {
  for (int i = 0; i < 2000 && state.is_recording.use_count() > 1; ++i) std::this_thread::sleep_for(5ms);
}

TEST(WasapiWithoutAudioServer, FindsNoMicrophoneAndTheRecordingSaysSo) {
  if (environment("KELVORA_NO_AUDIO").empty()) GTEST_SKIP() << "runs with no audio server";
  EXPECT_FALSE(audio::default_host().default_input_device());

  stt::SpeechState state = stt::make_speech_state(nullptr);
  Events events;
  stt::start_recording(state, events.emitter());
  ASSERT_TRUE(events.wait_for_one(30s));
  // Lets the recording finish first, so that a second event would be in the list when its size is
  // checked.
  wait_for_worker(state);
  ASSERT_EQ(events.list.size(), 1u);
  EXPECT_EQ(events.list[0].first, "recording-error");
  EXPECT_EQ(events.list[0].second, nlohmann::json("Mikrofon bulunamadı."));
  EXPECT_FALSE(state.is_recording->load());
}

TEST(WasapiHost, TheDefaultMicrophonesMixFormatIsItsConfiguration) {
  if (!with_virtual_microphone()) GTEST_SKIP() << "runs under with-virtual-microphone.sh";
  const audio::Host host = audio::default_host();
  EXPECT_EQ(host.name, "WASAPI");
  auto device = host.default_input_device();
  ASSERT_TRUE(device);
  auto config = device->default_input_config();
  ASSERT_TRUE(config) << config.error().text();
  EXPECT_EQ(config->sample_rate, 48000u);
  EXPECT_EQ(config->channels, 2u);
  EXPECT_EQ(config->format, audio::SampleFormat::kF32);
}

// A tone played into the microphone arrives in whole frames, in real time,
// loud in both sample types; nothing arrives after close.
TEST(WasapiHost, CapturesATonePlayedIntoTheMicrophoneAsFloatsAndIntegers) {
  if (!with_virtual_microphone()) GTEST_SKIP() << "runs under with-virtual-microphone.sh";
  auto device = audio::default_host().default_input_device();
  ASSERT_TRUE(device);
  const audio::InputConfig config = *device->default_input_config();
  // Four seconds of tone cover both passes below: the 0.5 s lead and twice 1.2 s of sleeping make
  // 2.9 s, and the rest is left for opening the streams.
  const auto played = run_on_linux(play_tone(4));
  std::this_thread::sleep_for(500ms);

  for (const bool integers : {false, true}) {
    SCOPED_TRACE(integers ? "I16" : "F32");
    std::mutex mutex;
    // These locals are declared before the stream because its callbacks refer to them and must not
    // outlive them.
    std::size_t samples = 0, odd_blocks = 0;
    double loudest = 0;
    std::atomic<bool> closed{false}, after_close{false};
    // The scale brings both sample types to the range of -1 to 1, so one loudness limit serves
    // both passes.
    auto take = [&](auto block, double scale) {
      if (closed) after_close = true;
      std::lock_guard lock(mutex);
      samples += block.size();
      if (block.size() % config.channels != 0) ++odd_blocks;
      double sum = 0;
      for (auto s : block) sum += (s / scale) * (s / scale);
      // Keeps the highest RMS level of a block, not the highest sample. A sine of amplitude 0.3
      // has an RMS of about 0.21, well over the 0.1 asked for below.
      if (!block.empty()) loudest = std::max(loudest, std::sqrt(sum / block.size()));
    };
    audio::DataCallback data;
    // The callback's type alone selects the sample type; the same config is passed in both passes.
    if (integers) {
      data = audio::I16DataCallback([&](std::span<const std::int16_t> b) { take(b, 32768.0); });
    } else {
      data = audio::F32DataCallback([&](std::span<const float> b) { take(b, 1.0); });
    }
    std::optional<audio::Error> stream_error;
    auto stream = device->build_input_stream(config, std::move(data), [&](const audio::Error& e) { stream_error = e; });
    ASSERT_TRUE(stream) << stream.error().text();
    const auto started = Clock::now();
    // play returns an error if there is one, so false means it started.
    ASSERT_FALSE(stream->play());
    std::this_thread::sleep_for(1s);
    stream->close();
    // Set only once close has returned, so a block that arrives while closing is still allowed.
    closed = true;
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // Gives a late callback time to show itself before after_close is read.
    std::this_thread::sleep_for(200ms);

    EXPECT_FALSE(stream_error) << stream_error->text();
    EXPECT_EQ(odd_blocks, 0u);
    // With two channels at 48000 Hz, 96000 samples make one second.
    const double captured = static_cast<double>(samples) / config.channels / config.sample_rate;
    EXPECT_GT(captured, 0.5) << "captured " << captured << " s in " << seconds << " s";
    // More audio than time passed would mean repeated or invented samples; 0.2 s is the slack.
    EXPECT_LT(captured, seconds + 0.2);
    EXPECT_GT(loudest, 0.1) << "the tone's level";
    EXPECT_FALSE(after_close);
  }
  // Waits for the player to end, so the tone does not run on into the next test's recording.
  EXPECT_TRUE(wait_for_file(played, 20s));
}

TEST(WasapiRecordingSession, RecordsSpeechUntilSilenceAndTranscribesIt) {
  if (!with_virtual_microphone()) GTEST_SKIP() << "runs under with-virtual-microphone.sh";
  auto loaded = stt::create_speech_state(std::filesystem::path(KELVORA_TEST_MODEL_DIR) / modelgen::kMiniTestModel);
  ASSERT_TRUE(loaded) << loaded.error().message;
  stt::SpeechState state = std::move(loaded).value();
  // The capture and the session's end are the point: no live words beside.
  state.live_words = false;
  Events events;

  const auto started = Clock::now();
  stt::start_recording(state, events.emitter());
  // Half a second of silence, then Turkish speech from espeak-ng.
  const std::string dir = environment("XDG_RUNTIME_DIR");
  // The sentence is in single quotes because run_on_linux wraps the whole command in double
  // quotes.
  const auto spoken = run_on_linux("'" KELVORA_SUPPORT_DIR "/pulse-say.sh' '" + dir + "' '" + dir +
                                   "/speech.wav' 0.5 'Merhaba, yarın sabah toplantı var. Lütfen raporu hazırlayın.'");
  ASSERT_TRUE(events.wait_for_one(40s));
  const double wall = std::chrono::duration<double>(Clock::now() - started).count();
  wait_for_worker(state);
  EXPECT_TRUE(wait_for_file(spoken, 20s));

  ASSERT_EQ(events.list.size(), 1u);
  // Nothing here stops the recording, so this event shows that the session ended by itself on
  // silence.
  EXPECT_EQ(events.list[0].first, "recording-silence");
  EXPECT_EQ(state.sample_rate->load(), 48000u);
  const auto samples = state.samples->load();
  const std::size_t block = 480;
  std::size_t voiced = 0;
  // Counts whole blocks of 480 samples, 10 ms at 48000 Hz; a shorter rest at the end is left out.
  for (std::size_t start = 0; start + block <= samples.size(); start += block) {
    if (stt::rms_level(std::span(samples).subspan(start, block)) > stt::VOICE_LEVEL_THRESHOLD) ++voiced;
  }
  EXPECT_GT(voiced, 100u) << "at least a second of speech";
  EXPECT_GT(wall, 4.0) << "speech of a few seconds, then two seconds of silence";
  std::printf("captured %.2f s in %.2f s, %zu voiced blocks of 10 ms\n", static_cast<double>(samples.size()) / 48000.0,
              wall, voiced);

  // The test model answers audible sound with one fixed sentence, so a match does not prove that
  // the spoken words were understood. It shows that the session marked voice as heard, since
  // transcribe_recording otherwise returns empty text, and that its samples reached the model with
  // sound in them.
  auto text = stt::transcribe_recording(state);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(text.value(), modelgen::kTestModelText);
}

}  // namespace
}  // namespace kelvora
