// The recording session against the scripted audio device: every set-up
// failure, the stop and silence rules, and what the shared record looks like
// afterwards.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <sched.h>

#include <filesystem>

#include <kelvora/audio/scripted_device.h>
#include <kelvora/stt/live_words.h>
#include <kelvora/stt/recording_session.h>
#include <kelvora/stt/sample_intake.h>
#include <kelvora/stt/test_model_text.h>
#include <kelvora/stt/transcribe.h>

namespace kelvora::stt {
namespace {

using namespace std::chrono_literals;
using audio::ErrorKind;
using audio::SampleFormat;
namespace scripted = audio::scripted;

struct Event {
  std::string name;
  nlohmann::json payload;
  bool recording_at_emit;  // is_recording when the event left
  int live_streams_at_emit;
  Clock::time_point at;
};

// Collects events as the worker emits them; shared with the worker so it
// may outlive a failed test.
class Events {
 public:
  Emit emitter(const SpeechState& state, std::shared_ptr<scripted::Record> record, std::shared_ptr<Events> self) {
    return [self, flag = state.is_recording, record](const std::string& name, const nlohmann::json& payload) {
      std::lock_guard lock(self->mutex_);
      self->events_.push_back({name, payload, flag->load(), record->live_streams.load(), Clock::now()});
      self->changed_.notify_all();
    };
  }

  std::vector<Event> wait_for_one(std::chrono::milliseconds timeout = 15s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return !events_.empty(); });
    return events_;
  }

  std::vector<Event> all() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

class RecordingSession : public testing::Test {
 protected:
  SpeechState state = make_speech_state(nullptr);
  std::shared_ptr<scripted::Record> record = std::make_shared<scripted::Record>();
  std::shared_ptr<Events> events = std::make_shared<Events>();
  Clock::time_point started;

  void start(const scripted::Script& script) {
    started = Clock::now();
    start_recording(state, events->emitter(state, record, events), scripted::make_host(script, record));
  }

  // The worker has ended once it has dropped its references.
  void wait_for_worker() {
    for (int i = 0; i < 1000 && state.is_recording.use_count() > 1; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(state.is_recording.use_count(), 1);
  }

  // Runs the script to its one event and the worker's end.
  Event run_to_end(const scripted::Script& script) {
    start(script);
    auto seen = events->wait_for_one();
    wait_for_worker();
    seen = events->all();
    EXPECT_EQ(seen.size(), 1u);
    return seen.empty() ? Event{} : seen.front();
  }

  std::size_t sample_count() {
    return state.samples->with([](auto& s) { return s.size(); });
  }

  static long ms_between(Clock::time_point a, Clock::time_point b) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count());
  }
};

scripted::Script stereo_f32(std::vector<scripted::Block> blocks = {}) {
  scripted::Script script;
  script.config = {2, 48000, SampleFormat::kF32};
  script.blocks = std::move(blocks);
  return script;
}

// Roughly 10 ms of 48 kHz stereo per block.
const scripted::Samples kVoice = scripted::constant_f32(480, 2, 0.2f);
// Room noise just under the voice threshold.
const scripted::Samples kNearSilence = scripted::constant_f32(480, 2, 0.011f);
// How much later than its due time a session may end when the machine is
// busy (sanitizers, other tests beside): still far from a session that never
// ends, which is what the upper bounds below are there to catch.
constexpr long kLateOnABusyMachineMs = 2500;

std::vector<scripted::Block> operator+(std::vector<scripted::Block> a, const std::vector<scripted::Block>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(RecordingSession, EverySetUpFailureGivesItsMessageAndLeavesTheRecordIdle) {
  struct Case {
    const char* name;
    scripted::Script script;
    std::string message;
    bool config_read;  // sample_rate takes the device's value
    int closes;
  };
  auto script = [](auto change) {
    scripted::Script s = stereo_f32(scripted::paced(kVoice, 100, 10ms));
    s.config.sample_rate = 44100;
    change(s);
    return s;
  };
  const Case cases[] = {
      {"no device", script([](auto& s) { s.has_device = false; }), "Mikrofon bulunamadı.", false, 0},
      {"device gone", script([](auto& s) {
         s.config_error = audio::Error{ErrorKind::kDeviceNotAvailable, {}};
       }),
       "Mikrofon yapılandırılamadı: The requested device is no longer available. For example, it has been "
       "unplugged.",
       false, 0},
      {"not an input", script([](auto& s) {
         s.config_error = audio::Error{ErrorKind::kStreamTypeNotSupported, {}};
       }),
       "Mikrofon yapılandırılamadı: The requested stream type is not supported by the device.", false, 0},
      {"unsigned 8-bit", script([](auto& s) { s.config.format = SampleFormat::kU8; }), "Desteklenmeyen ses formatı: U8",
       true, 0},
      {"24-bit", script([](auto& s) { s.config.format = SampleFormat::kI24; }), "Desteklenmeyen ses formatı: I24", true,
       0},
      {"unbuildable", script([](auto& s) {
         s.build_error = audio::Error{ErrorKind::kStreamConfigNotSupported, {}};
       }),
       "Kayıt akışı başlatılamadı: The requested stream configuration is not supported by the device.", true, 0},
      {"backend failure", script([](auto& s) {
         s.build_error = audio::Error{ErrorKind::kBackendSpecific, "Connection refused"};
       }),
       "Kayıt akışı başlatılamadı: A backend-specific error has occurred: Connection refused", true, 0},
      {"will not start", script([](auto& s) {
         s.play_error = audio::Error{ErrorKind::kBackendSpecific, "dropped text"};
       }),
       "Kayıt başlatılamadı.", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state = make_speech_state(nullptr);
    record = std::make_shared<scripted::Record>();
    events = std::make_shared<Events>();
    state.samples->store({0.5f, 0.5f});  // a previous recording

    const Event event = run_to_end(c.script);

    EXPECT_EQ(event.name, "recording-error");
    EXPECT_EQ(event.payload, nlohmann::json(c.message));
    EXPECT_TRUE(event.recording_at_emit) << "the event leaves before the flag is cleared";
    EXPECT_FALSE(state.is_recording->load());
    EXPECT_FALSE(state.stop_requested->load());
    EXPECT_EQ(sample_count(), 0u);
    EXPECT_EQ(state.sample_rate->load(), c.config_read ? 44100u : 16000u);
    EXPECT_EQ(record->closes, c.closes);
    EXPECT_EQ(record->blocks_delivered, 0);
  }
}

TEST_F(RecordingSession, WithoutSoundEndsALittleOverTwoSecondsAfterSetUpDespiteAnEarlierStop) {
  stop_recording_manually(state);  // while idle: harmless, cleared by the start
  EXPECT_TRUE(state.stop_requested->load());
  state.voice_heard->store(true);  // a previous recording had voice

  const Event event = run_to_end(stereo_f32(scripted::paced(kNearSilence, 600, 10ms)));

  EXPECT_EQ(event.name, "recording-silence");
  EXPECT_TRUE(event.payload.is_null());
  EXPECT_FALSE(event.recording_at_emit) << "the flag is cleared before the event";
  EXPECT_EQ(event.live_streams_at_emit, 0) << "the stream is closed before the event";
  const long elapsed = ms_between(started, event.at);
  EXPECT_GT(elapsed, 2000);
  // Polls late on a loaded machine (3.7 s in all under ThreadSanitizer on two
  // busy cores), yet well before the 6 s the script runs, which a session
  // that missed the silence would reach.
  EXPECT_LT(elapsed, 2000 + POLL_INTERVAL_MS + kLateOnABusyMachineMs);
  EXPECT_GT(sample_count(), 0u) << "quiet blocks are kept";
  EXPECT_FALSE(state.voice_heard->load()) << "no block was voice";
  EXPECT_EQ(state.sample_rate->load(), 48000u);
}

TEST_F(RecordingSession, PausesOfUnderTwoSecondsKeepTheRecordingGoing) {
  // 16-bit mono: voice (level ~0.03), 1.9 s pause, voice, 1.9 s pause,
  // voice, then quiet until the end.
  scripted::Script script;
  script.config = {1, 16000, SampleFormat::kI16};
  const auto voice = scripted::paced(scripted::constant_i16(160, 1, 1000), 10, 10ms);
  // Few long waits, so the pause stays 1.9 s however slowly threads wake.
  const auto pause = scripted::paced(scripted::constant_i16(160, 1, 0), 19, 100ms);
  script.blocks = voice + pause + voice + pause + voice + scripted::paced(scripted::constant_i16(160, 1, 0), 40, 100ms);

  const Event event = run_to_end(script);

  EXPECT_EQ(event.name, "recording-silence");
  EXPECT_TRUE(state.voice_heard->load()) << "16-bit voice blocks count too";
  // The last voice arrives ~4.1 s in; a pause that ended the recording
  // would have done so ~2.1 s in.
  const long elapsed = ms_between(started, event.at);
  EXPECT_GT(elapsed, 6000);
  EXPECT_LT(elapsed, 7500);
}

TEST_F(RecordingSession, ASecondStartWhileRecordingChangesNothing) {
  start(stereo_f32(scripted::paced(kVoice, 1000, 10ms)));
  std::this_thread::sleep_for(300ms);
  const auto samples_before = sample_count();
  start_recording(state, events->emitter(state, record, events), scripted::make_host(stereo_f32(), record));
  EXPECT_GE(sample_count(), samples_before) << "the running recording's samples stay";
  stop_recording_manually(state);
  events->wait_for_one();
  wait_for_worker();
  std::this_thread::sleep_for(300ms);

  const auto seen = events->all();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen.front().name, "recording-silence");
  EXPECT_EQ(record->devices_opened, 1);
  EXPECT_EQ(record->max_live_streams, 1);
}

TEST_F(RecordingSession, AManualStopEndsWithinAPollAndKeepsTheSamples) {
  start(stereo_f32(scripted::paced(kVoice, 1000, 10ms)));
  std::this_thread::sleep_for(500ms);
  const auto stop_at = Clock::now();
  stop_recording_manually(state);
  const auto seen = events->wait_for_one();
  wait_for_worker();

  ASSERT_EQ(events->all().size(), 1u);
  EXPECT_EQ(seen.front().name, "recording-silence");
  EXPECT_LT(ms_between(stop_at, seen.front().at), POLL_INTERVAL_MS + 300);
  EXPECT_GT(sample_count(), 480u * 20) << "about half a second of mono samples";
  EXPECT_TRUE(state.voice_heard->load());
  EXPECT_TRUE(state.stop_requested->load()) << "a request stays until the next start";
}

TEST_F(RecordingSession, ARuntimeErrorWritesOneLineAndTheRecordingEndsBySilence) {
  auto script = stereo_f32(scripted::paced(kVoice, 1000, 10ms));
  script.runtime_error = scripted::RuntimeError{30, audio::Error{ErrorKind::kDeviceNotAvailable, {}}, 5000};

  testing::internal::CaptureStderr();
  const Event event = run_to_end(script);
  const std::string written = testing::internal::GetCapturedStderr();

  EXPECT_EQ(written,
            "scripted akış hatası: The requested device is no longer available. For example, it has been "
            "unplugged.\n");
  EXPECT_EQ(event.name, "recording-silence");
  EXPECT_EQ(record->blocks_delivered, 30);
  // Voice stopped ~0.3 s in; the silence test ends it ~2 s later.
  const long elapsed = ms_between(started, event.at);
  EXPECT_GT(elapsed, 2300);
  EXPECT_LT(elapsed, 2300 + POLL_INTERVAL_MS + kLateOnABusyMachineMs);
}

// Live words on the real whisper.cpp with the mini test model, which hears
// any sound as one sentence: so a recording gives that sentence once as live
// words (a text is sent only when it changes), before the recording's end.
struct LiveWordsCase {
  const char* name;
  bool live_words;
  bool one_processor;
  const scripted::Samples* sound;
  std::size_t partials;
};

class LiveWordsInASession : public RecordingSession, public testing::WithParamInterface<LiveWordsCase> {};

TEST_P(LiveWordsInASession, ComeWhileVoiceLastsNeverAfterTheEndAndLeaveTheFinalTextAlone) {
  const LiveWordsCase& c = GetParam();
  if (!c.one_processor && usable_processors() < 2) GTEST_SKIP() << "one processor: live words are off";
  auto loaded = create_speech_state(std::filesystem::path(KELVORA_TEST_MODEL_DIR) / modelgen::kMiniTestModel);
  ASSERT_TRUE(loaded) << loaded.error().message;
  state = std::move(loaded).value();
  state.live_words = c.live_words;
  // The order of the events is the point here; the idle priority is checked
  // on the real model (recording_session_audio_test).
  state.live_words_lowest_priority = false;

  // The recording worker takes the processors of the thread that starts it.
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  if (c.one_processor) {
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  }
  // Sound for up to 15 s, then quiet until the recording ends by itself. The
  // recording is stopped once live words came (on a busy machine they may
  // take a while), or after 4 s when none are due.
  start(stereo_f32(scripted::paced(*c.sound, 1500, 10ms)));
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  events->wait_for_one(c.partials > 0 ? 15s : 4s);
  stop_recording_manually(state);
  for (int i = 0; i < 200; ++i) {
    const auto seen = events->all();
    if (!seen.empty() && seen.back().name == "recording-silence") break;
    std::this_thread::sleep_for(50ms);
  }
  wait_for_worker();
  std::this_thread::sleep_for(300ms);  // nothing may follow the end

  const auto seen = events->all();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().name, "recording-silence");
  std::size_t partials = 0;
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
    EXPECT_EQ(seen[i].name, "recording-partial");
    EXPECT_EQ(seen[i].payload, nlohmann::json(std::string(modelgen::kTestModelText)));
    EXPECT_TRUE(seen[i].recording_at_emit);
    ++partials;
  }
  EXPECT_EQ(partials, c.partials);
  // The final text is the recording's, as without live words.
  auto text = transcribe_recording(state);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(text.value(), c.sound == &kVoice ? std::string(modelgen::kTestModelText) : "");
}

INSTANTIATE_TEST_SUITE_P(Cases, LiveWordsInASession,
                         testing::Values(LiveWordsCase{"on", true, false, &kVoice, 1},
                                         LiveWordsCase{"off", false, false, &kVoice, 0},
                                         LiveWordsCase{"on_one_processor", true, true, &kVoice, 0},
                                         LiveWordsCase{"no_voice_heard", true, false, &kNearSilence, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvora::stt
