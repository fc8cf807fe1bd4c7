// The recording session through the real audio layer: a private PulseAudio
// server with a virtual microphone that hears Turkish speech from espeak-ng,
// and, separately, a machine with no audio server at all.

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <kelvora/stt/live_words.h>
#include <kelvora/stt/recording_session.h>
#include <kelvora/stt/sample_intake.h>
#include <kelvora/stt/transcribe.h>
#include <kelvora/stt/test_model_text.h>

namespace kelvora::stt {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kSupportDir = fs::path(KELVORA_SOURCE_DIR) / "tests" / "support";

struct Event {
  std::string name;
  nlohmann::json payload;
  Clock::time_point at;
};

struct Events {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Event> list;

  static Emit emitter(const std::shared_ptr<Events>& self) {
    return [self](const std::string& name, const nlohmann::json& payload) {
      std::lock_guard lock(self->mutex);
      self->list.push_back({name, payload, Clock::now()});
      self->changed.notify_all();
    };
  }

  std::vector<Event> wait_for_one(std::chrono::seconds timeout) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, timeout, [&] { return !list.empty(); });
    return list;
  }
};

void wait_for_worker(const SpeechState& state) {
  for (int i = 0; i < 2000 && state.is_recording.use_count() > 1; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(state.is_recording.use_count(), 1) << "the worker did not end";
}

fs::path fresh_dir(const std::string& name) {
  auto dir = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

int run(const std::string& command) { return std::system(command.c_str()); }

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

bool machine_has_sound_card() {
  std::ifstream cards("/proc/asound/cards");
  std::string first;
  std::getline(cards, first);
  return cards && first.find("no soundcards") == std::string::npos && !first.empty();
}

TEST(RecordingWithoutAudioServer, ReportsNoMicrophoneAndNothingElse) {
  if (machine_has_sound_card()) GTEST_SKIP() << "this machine has a sound card of its own";
  const auto dir = fresh_dir("kelvora-no-audio");
  // No server anywhere: a dead socket also keeps libpulse from spawning one.
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  setenv("PULSE_SERVER", ("unix:" + (dir / "none").string()).c_str(), 1);

  SpeechState state = make_speech_state(nullptr);
  auto events = std::make_shared<Events>();
  testing::internal::CaptureStderr();
  start_recording(state, Events::emitter(events));
  events->wait_for_one(30s);
  wait_for_worker(state);
  const std::string written = testing::internal::GetCapturedStderr();

  ASSERT_EQ(events->list.size(), 1u);
  EXPECT_EQ(events->list[0].name, "recording-error");
  EXPECT_EQ(events->list[0].payload, nlohmann::json("Mikrofon bulunamadı."));
  EXPECT_EQ(written, "") << "audio libraries stay quiet";
  EXPECT_FALSE(state.is_recording->load());
  unsetenv("PULSE_SERVER");
  fs::remove_all(dir);
}

class RecordingFromVirtualMicrophone : public testing::Test {
 protected:
  fs::path dir = fresh_dir("kelvora-vmic");

  void SetUp() override {
    unsetenv("PULSE_SERVER");
    ASSERT_EQ(run(quoted(kSupportDir / "pulse-start.sh") + " " + quoted(dir)), 0);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  }

  void TearDown() override {
    run(quoted(kSupportDir / "pulse-stop.sh") + " " + quoted(dir));
    fs::remove_all(dir);
  }
};

TEST_F(RecordingFromVirtualMicrophone, RecordsSpeechUntilTwoSecondsOfSilenceAndTranscribesIt) {
  auto loaded = create_speech_state(fs::path(KELVORA_TEST_MODEL_DIR) / modelgen::kMiniTestModel);
  ASSERT_TRUE(loaded) << loaded.error().message;
  SpeechState state = std::move(loaded).value();
  // One event only: the live words have their own test below.
  state.live_words = false;
  auto events = std::make_shared<Events>();

  const auto started = Clock::now();
  start_recording(state, Events::emitter(events));
  // Half a second of silence, then two sentences; paplay returns once the
  // speech has been played into the virtual microphone.
  auto speech = std::async(std::launch::async, [&] {
    const int status = run(quoted(kSupportDir / "pulse-say.sh") + " " + quoted(dir) + " " + quoted(dir / "speech.wav") +
                           " 0.5 " + "'Merhaba, yarın sabah toplantı var. Lütfen raporu hazırlayın.'");
    return std::make_pair(status, Clock::now());
  });
  const auto [say_status, speech_ended] = speech.get();
  ASSERT_EQ(say_status, 0);
  const auto seen = events->wait_for_one(20s);
  wait_for_worker(state);

  ASSERT_EQ(events->list.size(), 1u);
  ASSERT_EQ(seen[0].name, "recording-silence");
  const auto seconds = [](auto d) { return std::chrono::duration<double>(d).count(); };
  const double speech_seconds = seconds(speech_ended - started);
  const double wall = seconds(seen[0].at - started);
  // Speech counted as voice, and the recording ended by itself at the
  // first poll more than two seconds after the last voiced block. Judged on
  // the capture's own timeline: the tail of espeak-ng's speech is quieter
  // than the voice level, and paplay returns a little after it.
  const auto samples = state.samples->load();
  const std::size_t block = 512;  // the layer's block size, in frames
  std::size_t voiced_blocks = 0;
  std::size_t last_voiced_end = 0;
  for (std::size_t start = 0; start + block <= samples.size(); start += block) {
    if (rms_level(std::span(samples).subspan(start, block)) > VOICE_LEVEL_THRESHOLD) {
      ++voiced_blocks;
      last_voiced_end = start + block;
    }
  }
  const double silence_after_speech = static_cast<double>(samples.size() - last_voiced_end) / 48000.0;
  EXPECT_GT(voiced_blocks, 100u) << "at least a second of speech";
  EXPECT_GT(silence_after_speech, 1.9);
  EXPECT_LT(silence_after_speech, 2.0 + POLL_INTERVAL_MS / 1000.0 + 0.2);
  EXPECT_GT(speech_seconds, 3.0) << "espeak-ng speech is a few seconds long";
  EXPECT_GT(wall, speech_seconds + 1.0);

  // Captured at the device's rate, in real time.
  EXPECT_EQ(state.sample_rate->load(), 48000u);
  const double captured = static_cast<double>(state.samples->with([](auto& s) { return s.size(); })) / 48000.0;
  EXPECT_LE(captured, wall + 0.05);
  EXPECT_GT(captured, wall - 0.5) << "captured " << captured << " s in " << wall << " s";

  std::printf("captured %.2f s in %.2f s, %zu voiced blocks, %.2f s of silence after the speech\n", captured, wall,
              voiced_blocks, silence_after_speech);

  auto text = transcribe_recording(state);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(text.value(), modelgen::kTestModelText);
}

// The server going away mid-recording: RtAudio then reports a read error on
// every block and hands out the last (voiced) buffer again and again. The
// recording must write one line and end by silence, not run on forever.
TEST_F(RecordingFromVirtualMicrophone, AServerCrashWritesOneLineAndTheRecordingEndsBySilence) {
  SpeechState state = make_speech_state(nullptr);
  auto events = std::make_shared<Events>();
  ASSERT_EQ(run("(timeout 30 sox -n -r 48000 -c 2 -t wav - synth 20 sine 440 vol 0.3 | XDG_RUNTIME_DIR=" + quoted(dir) +
                " timeout 30 paplay --device=vspk) >/dev/null 2>&1 &"),
            0);
  std::this_thread::sleep_for(300ms);

  start_recording(state, Events::emitter(events));
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(events->list.empty()) << "the tone counts as voice";
  testing::internal::CaptureStderr();
  ASSERT_EQ(run(quoted(kSupportDir / "pulse-stop.sh") + " " + quoted(dir)), 0);
  const auto killed = Clock::now();
  events->wait_for_one(20s);
  wait_for_worker(state);
  const std::string written = testing::internal::GetCapturedStderr();

  ASSERT_EQ(events->list.size(), 1u);
  EXPECT_EQ(events->list[0].name, "recording-silence");
  const double after_kill = std::chrono::duration<double>(events->list[0].at - killed).count();
  EXPECT_LT(after_kill, 2.0 + POLL_INTERVAL_MS / 1000.0 + 0.5);
  EXPECT_EQ(written.rfind("RtAudio akış hatası: A backend-specific error has occurred: ", 0), 0u) << written;
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << written;
}

// How many of this process's threads run under the scheduling policy `policy`.
std::size_t threads_with_policy(int policy) {
  std::size_t count = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    // Fields after the name start at the state (3); the policy is field 41.
    for (int k = 3; k <= 41 && fields >> field; ++k) {
      if (k == 41 && std::stoi(field) == policy) ++count;
    }
  }
  return count;
}

// The real whisper tiny model (KELVORA_REAL_MODEL names the file; the test
// command provides it), a long sentence played into the virtual microphone:
// live words come while it is spoken, none after the recording's end, and
// the final text is the one the same samples give in a recogniser that never
// ran live words. (Two recordings of the same speech differ by where the
// capture's blocks fall, and the tiny model's text with them.)

TEST_F(RecordingFromVirtualMicrophone, LiveWordsFollowALongSentenceWithTheRealModel) {
  const char* real_model = std::getenv("KELVORA_REAL_MODEL");
  if (real_model == nullptr || *real_model == '\0') GTEST_SKIP() << "KELVORA_REAL_MODEL is not set";
  if (usable_processors() < 2) GTEST_SKIP() << "one processor: live words are off";
  auto loaded = create_speech_state(real_model);
  ASSERT_TRUE(loaded) << loaded.error().message;
  SpeechState state = std::move(loaded).value();
  const fs::path wav = dir / "long.wav";
  ASSERT_EQ(run(quoted(kSupportDir / "speech-wav.sh") + " " + quoted(wav) + " 0.3 " +
                "'Yarın sabah saat dokuzda ekip toplantısı var, sonra raporu bitirip müdüre göndermem ve akşam "
                "annemi aramam lazım.'"),
            0);

  auto events = std::make_shared<Events>();
  start_recording(state, Events::emitter(events));
  ASSERT_EQ(run(quoted(kSupportDir / "pulse-wait-recorder.sh") + " " + quoted(dir)), 0);
  auto played = std::async(std::launch::async, [&] {
    return run(quoted(kSupportDir / "pulse-play.sh") + " " + quoted(dir) + " " + quoted(wav));
  });
  // While the first live words are made: the threads recognising them (the
  // worker and whisper.cpp's OpenMP team it started) run at the idle priority.
  // The team starts a thread at a time, so the count is watched until it is
  // whole, not only until the first of them shows.
  const std::size_t team = std::min(usable_processors(), 4u);
  std::size_t idle_threads = 0;
  for (int i = 0; i < 200 && idle_threads < team; ++i) {
    std::this_thread::sleep_for(50ms);
    idle_threads = std::max(idle_threads, threads_with_policy(SCHED_IDLE));
  }
  ASSERT_EQ(played.get(), 0);
  EXPECT_GE(idle_threads, team) << "the live-words worker and its OpenMP team";
  for (int i = 0; i < 400; ++i) {
    {
      std::lock_guard lock(events->mutex);
      if (!events->list.empty() && events->list.back().name == "recording-silence") break;
    }
    std::this_thread::sleep_for(50ms);
  }
  wait_for_worker(state);
  std::this_thread::sleep_for(1s);  // nothing may follow the end
  auto text = transcribe_recording(state);
  ASSERT_TRUE(text) << text.error().message;

  std::vector<Event> seen;
  {
    std::lock_guard lock(events->mutex);
    seen = events->list;
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().name, "recording-silence");
  std::size_t partials = 0;
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
    EXPECT_EQ(seen[i].name, "recording-partial") << "only live words before the end";
    std::printf("  live words at +%.2f s: %s\n", std::chrono::duration<double>(seen[i].at - seen.front().at).count(),
                seen[i].payload.get<std::string>().c_str());
    ++partials;
  }
  EXPECT_GE(partials, 2u);

  // The same samples in a recogniser of their own, without live words.
  auto fresh = create_speech_state(real_model);
  ASSERT_TRUE(fresh) << fresh.error().message;
  fresh.value().samples->store(state.samples->load());
  fresh.value().sample_rate->store(state.sample_rate->load());
  fresh.value().voice_heard->store(true);
  auto without = transcribe_recording(fresh.value());
  ASSERT_TRUE(without) << without.error().message;
  std::printf("  final, live words on:  %s\n  never any live words: %s\n", text.value().c_str(),
              without.value().c_str());
  EXPECT_FALSE(text.value().empty());
  EXPECT_EQ(text.value(), without.value());
}

}  // namespace
}  // namespace kelvora::stt
