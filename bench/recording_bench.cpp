// Recording benchmark: what a running recording costs.
//  1. CPU time of a whole recording session (worker poll loop, delivery
//     thread, data callback) per second of 48 kHz stereo audio with voice
//     throughout, on the scripted device at real-time pace; and, with
//     --pulse, on the real layer against a private PulseAudio server.
//  2. The data callback's cost per block against a memcpy of the block.
// Usage: recording_bench [--seconds N] [--pulse]

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <kelvora/audio/scripted_device.h>
#include <kelvora/stt/recording_session.h>
#include <kelvora/stt/sample_intake.h>

namespace {

using namespace kelvora;
using namespace std::chrono_literals;
using BenchClock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint16_t kChannels = 2;
constexpr std::size_t kFrames = 512;  // the audio layer's block size

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Speech-like level throughout, so the session never ends by silence.
std::vector<float> voice_block() {
  std::vector<float> block(kFrames * kChannels);
  for (std::size_t i = 0; i < block.size(); ++i) {
    block[i] = 0.2f * std::sin(static_cast<float>(i / kChannels) * 0.0576f);
  }
  return block;
}

struct SessionFigures {
  double audio_seconds;  // recorded in the measured stretch
  double cpu_seconds;
  double setup_cpu_seconds;  // from start_recording to the first second's end
};

// Records for one second plus `seconds`, then stops by hand. The process's
// CPU time over the measured stretch is the session's: nothing else runs.
SessionFigures measure_session(audio::Host host, double seconds) {
  stt::SpeechState state = stt::make_speech_state(nullptr);
  auto sample_count = [&] { return state.samples->with([](auto& s) { return s.size(); }); };
  std::promise<void> ended;
  auto done = ended.get_future();
  const double cpu_start = cpu_seconds();
  stt::start_recording(
      state, [&](const std::string&, const nlohmann::json&) { ended.set_value(); }, std::move(host));
  std::this_thread::sleep_for(1s);
  const double cpu_before = cpu_seconds();
  const auto count_before = sample_count();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double cpu = cpu_seconds() - cpu_before;
  const auto count = sample_count() - count_before;
  stt::stop_recording_manually(state);
  done.wait();
  return {static_cast<double>(count) / kRate, cpu, cpu_before - cpu_start};
}

void print_session(const char* label, const SessionFigures& f) {
  const double per_second = f.cpu_seconds / f.audio_seconds;
  std::printf(
      "%-32s set-up + first second %6.1f ms CPU; then %5.2f s of audio for %6.1f ms CPU -> %6.3f ms "
      "per s of audio (%.3f %% of a core)\n",
      label, f.setup_cpu_seconds * 1e3, f.audio_seconds, f.cpu_seconds * 1e3, per_second * 1e3, per_second * 100.0);
}

audio::Host scripted_voice_host(double seconds) {
  audio::scripted::Script script;
  script.config = {kChannels, kRate, audio::SampleFormat::kF32};
  const int blocks = static_cast<int>((seconds + 2.0) * kRate / kFrames);
  script.blocks = audio::scripted::paced(voice_block(), blocks, 10ms);
  // A block lasts 10.67 ms: alternate whole milliseconds to keep that pace.
  for (std::size_t i = 0; i < script.blocks.size(); ++i) {
    script.blocks[i].delay = std::chrono::milliseconds(i % 3 == 0 ? 10 : 11);
  }
  return audio::scripted::make_host(std::move(script), std::make_shared<audio::scripted::Record>());
}

template <typename Fn>
double ns_per_call(Fn&& fn, int calls) {
  const auto start = BenchClock::now();
  for (int i = 0; i < calls; ++i) fn(i);
  return std::chrono::duration<double, std::nano>(BenchClock::now() - start).count() / calls;
}

void measure_callbacks() {
  auto samples = std::make_shared<stt::SampleBuffer>();
  auto timer = std::make_shared<stt::VoiceTimer>(stt::Clock::now());
  const stt::SampleIntake intake{samples, timer, kChannels};
  // The callbacks exactly as the session hands them to the audio layer.
  const audio::F32DataCallback f32 = [intake](std::span<const float> b) { stt::take_f32_block(intake, b); };
  const audio::I16DataCallback i16 = [intake](std::span<const std::int16_t> b) { stt::take_i16_block(intake, b); };

  const auto f32_block = voice_block();
  std::vector<std::int16_t> i16_block(f32_block.size());
  for (std::size_t i = 0; i < f32_block.size(); ++i) i16_block[i] = static_cast<std::int16_t>(f32_block[i] * 32767);

  // A session's worth of blocks into a buffer that keeps growing, as in a
  // recording; the buffer restarts (storage kept) every minute of audio.
  constexpr int kCalls = 20000;
  constexpr int kMinute = 60 * kRate / kFrames;
  auto restart = [&](int i) {
    if (i % kMinute == 0) samples->with([](auto& s) { s.clear(); });
  };
  std::vector<char> sink(f32_block.size() * sizeof(float) * 64);
  auto copy = [&](const void* from, std::size_t bytes, int i) {
    std::memcpy(sink.data() + (static_cast<std::size_t>(i) % 64) * bytes, from, bytes);
  };

  for (int round = 0; round < 2; ++round) {  // first round warms up
    const double f32_ns = ns_per_call(
        [&](int i) {
          restart(i);
          f32(f32_block);
        },
        kCalls);
    const double f32_copy_ns =
        ns_per_call([&](int i) { copy(f32_block.data(), f32_block.size() * sizeof(float), i); }, kCalls * 10);
    const double i16_ns = ns_per_call(
        [&](int i) {
          restart(i);
          i16(i16_block);
        },
        kCalls);
    const double i16_copy_ns =
        ns_per_call([&](int i) { copy(i16_block.data(), i16_block.size() * sizeof(std::int16_t), i); }, kCalls * 10);
    if (round == 0) continue;
    std::printf("data callback, %zu-frame stereo block:  F32 %7.0f ns vs memcpy %5.0f ns -> %5.2fx\n", kFrames, f32_ns,
                f32_copy_ns, f32_ns / f32_copy_ns);
    std::printf("                                     I16 %7.0f ns vs memcpy %5.0f ns -> %5.2fx\n", i16_ns, i16_copy_ns,
                i16_ns / i16_copy_ns);
    // One block every 10.67 ms: the callback's share of a core while recording.
    std::printf("  the session's share on the delivery thread: %.3f ms per s of audio (%.4f %% of a core)\n",
                f32_ns * kRate / kFrames / 1e6, 100.0 * f32_ns / (1e9 * kFrames / kRate));
  }
}

int run(const std::string& command) { return std::system(command.c_str()); }

void measure_pulse(double seconds) {
  namespace fs = std::filesystem;
  const fs::path support = fs::path(KELVORA_SOURCE_DIR) / "tests" / "support";
  const fs::path dir = fs::temp_directory_path() / ("kelvora-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  if (run("'" + (support / "pulse-start.sh").string() + "' '" + dir.string() + "'") != 0) {
    std::printf("PulseAudio: could not start the virtual microphone\n");
    return;
  }
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  unsetenv("PULSE_SERVER");
  // A tone loud enough to count as voice for the whole run.
  const std::string tone = "timeout 60 sox -n -r 48000 -c 2 -t wav - synth " + std::to_string(seconds + 3) +
                           " sine 440 vol 0.3 | XDG_RUNTIME_DIR='" + dir.string() +
                           "' timeout 60 paplay --device=vspk >/dev/null 2>&1 &";
  run(tone);
  std::this_thread::sleep_for(300ms);
  print_session("session, RtAudio on PulseAudio:", measure_session(audio::default_host(), seconds));
  run("'" + (support / "pulse-stop.sh").string() + "' '" + dir.string() + "'");
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  bool pulse = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atof(argv[++i]);
    if (std::strcmp(argv[i], "--pulse") == 0) pulse = true;
  }
  std::printf("Recording benchmark: 48 kHz stereo F32, %zu-frame blocks, voice throughout\n", kFrames);
  print_session("session, scripted device:", measure_session(scripted_voice_host(seconds), seconds));
  if (pulse) measure_pulse(seconds);
  measure_callbacks();
  std::printf(
      "targets: callback <= 3x memcpy; the session's own threads well under 1 %% of a core\n"
      "(process CPU above includes the audio back end's threads: RtAudio and libpulse, or the scripted device)\n");
  return 0;
}
