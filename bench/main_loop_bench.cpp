// Main-loop stall benchmark: the longest time the shell's event loop goes
// without serving a 10 ms timer while `transcribe_recording` turns 30 s of
// espeak-ng Turkish speech (48 kHz, as the microphone gives it) into text with
// the model KELVORA_BENCH_MODEL names (else the tiny-shaped test model). Each run calls it both ways, alternately, in
// one process on the same samples, after a stretch of the loop with nothing to do (the floor that the machine's own
// load sets):
//   idle             no call: the timer alone for 10 s
//   on the loop      the command runs inside the loop's own callback, as
//                    every command did before they got a worker of their own
//   via dispatcher   the app's path: the command dispatcher queues it on the
//                    command worker and the reply comes back through the loop
//
//   xvfb-run -a build/test/bench/main_loop_bench [RUNS]   (default 3)
//
// Needs a display (the shell's loop is GTK's) and espeak-ng and sox on PATH.
#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <whisper.h>

#include <kelvora/app/commands.h>
#include <kelvora/shell/shell.h>
#include <kelvora/stt/speech_state.h>
#include <kelvora/stt/transcribe.h>
#include <kelvora/stt/test_model_text.h>

#include "bench_model.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;
using kelvora::stt::SpeechState;

constexpr int kSpeechSeconds = 30;
constexpr std::uint32_t kCaptureRate = 48000;
constexpr guint kTickMs = 10;
constexpr double kTargetStallMs = 50;
constexpr guint kIdleMs = 10000;
constexpr const char* kSentence =
    "Yarın sabah saat onda ekip toplantısı var, raporları akşamdan önce hazırlayıp herkese gönderelim. ";

// `kSpeechSeconds` of speech as mono floats at the capture rate.
std::vector<float> spoken_samples(const fs::path& dir) {
  std::string text;
  while (text.size() < kSpeechSeconds * 20) text += kSentence;
  const fs::path wav = dir / "speech.wav";
  const fs::path raw = dir / "speech.f32";
  const std::string command = "espeak-ng -v tr -s 160 -w '" + wav.string() + "' '" + text + "' && sox '" +
                              wav.string() + "' -r " + std::to_string(kCaptureRate) + " -c 1 -e float -b 32 -t raw '" +
                              raw.string() + "' trim 0 " + std::to_string(kSpeechSeconds);
  const int status = std::system(command.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "main_loop_bench: espeak-ng or sox failed\n");
    std::exit(1);
  }
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// A 10 ms timer on the main loop that keeps the largest lateness it sees.
class StallProbe {
 public:
  void start() {
    last_ = Clock::now();
    worst_ms_ = 0;
    source_ = g_timeout_add(kTickMs, &StallProbe::tick, this);
  }
  // Counts the wait since the last tick too: a stall may end just now.
  double stop() {
    note(Clock::now());
    g_source_remove(source_);
    return worst_ms_;
  }

 private:
  static gboolean tick(gpointer self) {
    static_cast<StallProbe*>(self)->note(Clock::now());
    return G_SOURCE_CONTINUE;
  }
  void note(Clock::time_point now) {
    worst_ms_ = std::max(worst_ms_, Millis(now - last_).count() - kTickMs);
    last_ = now;
  }

  Clock::time_point last_;
  double worst_ms_ = 0;
  guint source_ = 0;
};

struct Figures {
  std::vector<double> stall_ms, transcription_ms;
  std::vector<std::string> replies;
};

// Runs the cases one after another on the loop, then ends it.
class Bench {
  enum Case { kIdle, kOnLoop, kViaDispatcher, kCases };

 public:
  Bench(kelvora::shell::AppHandle app, int runs) : app_(std::move(app)), runs_(runs) {}

  void next() {
    if (step_ == kCases * runs_) {
      app_.exit(0);
      return;
    }
    probe_.start();
    // Let the probe tick a while before the call, so that both cases start
    // from a running timer.
    g_timeout_add(200, &Bench::call, this);
  }

  const Figures& idle() const { return figures_[kIdle]; }
  const Figures& on_loop() const { return figures_[kOnLoop]; }
  const Figures& via_dispatcher() const { return figures_[kViaDispatcher]; }

 private:
  static gboolean call(gpointer data) {
    auto* self = static_cast<Bench*>(data);
    self->started_ = Clock::now();
    switch (self->step_ % kCases) {
      case kIdle:
        g_timeout_add(kIdleMs, &Bench::idle_over, self);
        break;
      case kOnLoop:
        self->call_on_loop();
        break;
      default:
        self->call_via_dispatcher();
    }
    return G_SOURCE_REMOVE;
  }

  static gboolean idle_over(gpointer self) {
    static_cast<Bench*>(self)->done(kelvora::shell::Reply::success(nullptr));
    return G_SOURCE_REMOVE;
  }

  void call_on_loop() {
    auto state = app_.state<SpeechState>();
    auto text = kelvora::stt::transcribe_recording(*state);
    done(kelvora::shell::Reply{text.ok(), text ? text.value() : text.error().message});
  }

  void call_via_dispatcher() {
    kelvora::shell::Invocation call{"transcribe_recording", kelvora::shell::Json::object(), "main", app_};
    // As the shell does for a reply given off the main thread: back through the loop.
    kelvora::shell::Responder responder(
        [this](kelvora::shell::Reply reply) { app_.run_on_main([this, reply = std::move(reply)] { done(reply); }); });
    if (!dispatcher_(call, responder)) {
      std::fprintf(stderr, "main_loop_bench: the dispatcher refused the call\n");
      std::exit(1);
    }
  }

  void done(const kelvora::shell::Reply& reply) {
    const double took = Millis(Clock::now() - started_).count();
    Figures& figures = figures_[step_ % kCases];
    figures.stall_ms.push_back(probe_.stop());
    figures.transcription_ms.push_back(took);
    figures.replies.push_back(reply.value.dump());
    ++step_;
    next();
  }

  kelvora::shell::AppHandle app_;
  int runs_;
  int step_ = 0;
  StallProbe probe_;
  kelvora::CommandDispatcher dispatcher_;
  Clock::time_point started_;
  Figures figures_[kCases];
};

struct Spread {
  double min, median, max;
};

Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2], values.back()};
}

void print_row(const char* name, const std::vector<double>& values) {
  const Spread s = spread(values);
  std::printf("  %-34s %9.1f %9.1f %9.1f\n", name, s.min, s.median, s.max);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  const fs::path dir = fs::temp_directory_path() / ("kelvora-main-loop-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::vector<float> samples = spoken_samples(dir);
  fs::remove_all(dir);

  const fs::path model =
      kelvora::bench::bench_model(fs::path(KELVORA_TEST_MODEL_DIR) / kelvora::modelgen::kTinyTestModel);
  auto state = kelvora::stt::create_speech_state(model);
  if (!state) {
    std::fprintf(stderr, "main_loop_bench: %s\n", state.error().message.c_str());
    return 1;
  }
  state->samples->store(samples);
  state->sample_rate->store(kCaptureRate);
  state->voice_heard->store(true);

  kelvora::shell::AppConfig config;
  config.identity = {"main_loop_bench", "0.0.0", "app.kelvora.bench.mainloop", "main_loop_bench"};
  std::unique_ptr<Bench> bench;
  kelvora::shell::Builder builder;
  builder.setup([&](const kelvora::shell::AppHandle& app) -> kelvora::shell::Result<void> {
    app.manage(std::make_shared<SpeechState>(std::move(state).value()));
    bench = std::make_unique<Bench>(app, runs);
    bench->next();
    return kelvora::shell::success();
  });
  auto app = builder.build(std::move(config));
  if (!app) {
    std::fprintf(stderr, "main_loop_bench: %s\n", app.error().message.c_str());
    return 1;
  }
  auto status = app->run();
  if (!status || status.value() != 0) {
    std::fprintf(stderr, "main_loop_bench: the loop failed\n");
    return 1;
  }

  std::printf("main-loop stall while %d s of speech (%u Hz) is transcribed, model %s, %d run(s) per case\n",
              kSpeechSeconds, kCaptureRate, kelvora::bench::model_label(model).c_str(), runs);
  std::printf("  %-34s %9s %9s %9s\n", "ms", "min", "median", "max");
  print_row("longest stall, idle loop (10 s)", bench->idle().stall_ms);
  print_row("longest stall, on the loop", bench->on_loop().stall_ms);
  print_row("longest stall, via dispatcher", bench->via_dispatcher().stall_ms);
  print_row("transcription, on the loop", bench->on_loop().transcription_ms);
  print_row("transcription, via dispatcher", bench->via_dispatcher().transcription_ms);
  std::vector<std::string> all = bench->on_loop().replies;
  all.insert(all.end(), bench->via_dispatcher().replies.begin(), bench->via_dispatcher().replies.end());
  const bool same = std::all_of(all.begin(), all.end(), [&](const std::string& r) { return r == all.front(); });
  std::printf("  replies: %s (%s)\n", same ? "identical in every run" : "DIFFER", all.front().c_str());
  const double worst = spread(bench->via_dispatcher().stall_ms).max;
  std::printf("  target: longest stall via dispatcher <= %.0f ms: %s (worst run %.1f ms)\n", kTargetStallMs,
              worst <= kTargetStallMs ? "met" : "missed", worst);
  return same ? 0 : 1;
}
