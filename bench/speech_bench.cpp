// Speech benchmark: prints load, transcription, preparation and intake figures
// on Turkish speech from espeak-ng, for the model KELVORA_BENCH_MODEL names
// (else the tiny-shaped test model; see bench_model.h). Every
// comparison is made in one run, like with like, the contenders taking turns:
//
//   - model load: the one-pass load against the old two-pass one (a checking
//     read through a stream, then whisper.cpp reading the file itself);
//   - transcription in process against whisper-cli's own figure less its model
//     load, and a whole process of ours (load + transcription) against a whole
//     whisper-cli run, both at the app's settings (greedy, best of 1, Turkish,
//     processor only, flash attention off, the default 2 threads here);
//   - the same against whisper-cli at its best processor settings (2 threads,
//     flash attention on), the peer a user could pick instead.
//
//   speech_bench [RUNS]    (RUNS turns per comparison, default 5, min/median/max
//                           printed; 0 skips recognition and prints only the fast figures)
//   speech_bench --whole MODEL CAPTURE_RAW   (internal: one whole process of ours)
//
// Needs espeak-ng and sox on PATH; whisper-cli is the copy built with the
// project's whisper.cpp.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <whisper.h>

#include <kelvora/stt/audio_prep.h>
#include <kelvora/stt/cpu_backends.h>
#include <kelvora/stt/model_check.h>
#include <kelvora/stt/model_loader.h>
#include <kelvora/stt/sample_intake.h>
#include <kelvora/stt/speech_state.h>
#include <kelvora/stt/transcribe.h>
#include <kelvora/stt/test_model_text.h>

#include "bench_model.h"

namespace {

using namespace kelvora::stt;
using kelvora::Result;
using Seconds = std::chrono::duration<double>;
namespace fs = std::filesystem;

constexpr std::uint32_t kCaptureRate = 48000;
constexpr const char* kSpeech =
    "Merhaba, bugün saat üçte proje toplantısı var. Toplantıda yeni sürümün takvimini, "
    "müşteri geri bildirimlerini ve test sonuçlarını konuşacağız. Lütfen raporları "
    "akşamdan önce gönderin ve yarın sabah dokuzda kısa bir değerlendirme yapalım. ";

// Wall-clock time: for whisper.cpp, which runs on several threads.
double time_of(const std::function<void()>& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return Seconds(std::chrono::steady_clock::now() - start).count();
}

// This thread's processor time: for single-threaded steps, so that other
// processes on a busy machine do not count.
double cpu_time_of(const std::function<void()>& fn) {
  timespec start{}, end{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
  fn();
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
  return static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) * 1e-9;
}

// Fastest of `runs` timings: the least disturbed by other processes.
double best_of(int runs, const std::function<void()>& fn, double (*timer)(const std::function<void()>&) = time_of) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) best = std::min(best, timer(fn));
  return best;
}

// Several timings of one contender, in seconds.
struct Spread {
  std::vector<double> seconds;

  void add(double s) { seconds.push_back(s); }
  double at(double fraction) const {
    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? 0 : sorted[static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1))];
  }
  double min() const { return at(0); }
  double median() const { return at(0.5); }
  double max() const { return at(1); }
};

void print_spread(const char* label, const Spread& s) {
  std::printf("  %-40s %8.1f / %8.1f / %8.1f ms\n", label, s.min() * 1e3, s.median() * 1e3, s.max() * 1e3);
}

// Ratio of the medians, with its target and whether it is met.
void print_ratio(const char* label, const Spread& ours, const Spread& theirs, double target) {
  const double ratio = ours.median() / theirs.median();
  if (target > 0) {
    std::printf("  %-40s %.2f (target <= %.2f: %s)\n", label, ratio, target, ratio <= target ? "met" : "missed");
  } else {
    std::printf("  %-40s %.2f\n", label, ratio);
  }
}

int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// `seconds` of espeak-ng Turkish speech, as 48 kHz floats (also written raw
// for a whole process of ours) and a 16 kHz WAV for whisper-cli.
std::vector<float> make_speech(const fs::path& dir, int seconds, const fs::path& wav16, const fs::path& capture_raw) {
  std::string text;
  // Over 20 characters a second is more than espeak-ng speaks at this rate,
  // so the speech always outlasts the cut.
  while (text.size() < static_cast<std::size_t>(seconds) * 20) text += kSpeech;
  const fs::path spoken = dir / "spoken.wav";
  const fs::path raw = dir / "capture.raw";
  const std::string len = std::to_string(seconds);
  if (run("espeak-ng -v tr -s 160 -w '" + spoken.string() + "' '" + text + "'") != 0 ||
      run("sox '" + spoken.string() + "' -r 48000 -c 1 -b 16 -e signed -t raw '" + raw.string() + "' trim 0 " + len) !=
          0 ||
      run("sox '" + spoken.string() + "' -r 16000 -c 1 -b 16 '" + wav16.string() + "' trim 0 " + len) != 0) {
    std::fprintf(stderr, "speech_bench: espeak-ng or sox failed\n");
    std::exit(1);
  }
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<float> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::int16_t v;
    std::memcpy(&v, bytes.data() + 2 * i, 2);
    samples[i] = static_cast<float>(v) / 32767.0f;
  }
  std::ofstream out(capture_raw, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(samples.data()),
            static_cast<std::streamsize>(samples.size() * sizeof(float)));
  return samples;
}

std::vector<float> read_floats(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// One whole process of ours, as the app does it: load the model, then
// transcribe a 48 kHz capture. Prints the text.
int whole_process(const fs::path& model, const fs::path& capture_raw) {
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  Result<WhisperContext> loaded = load_model(model);
  if (!loaded) return 1;
  SpeechState state = make_speech_state(loaded.value());
  state.samples->store(read_floats(capture_raw));
  state.sample_rate->store(kCaptureRate);
  state.voice_heard->store(true);
  Result<std::string> text = transcribe_recording(state);
  if (!text) return 1;
  std::printf("%s\n", text.value().c_str());
  return 0;
}

// The load as it was before the one-pass load: the structure check walks the
// file through a stream, then whisper.cpp opens and reads it again itself.
class StreamReader final : public ModelReader {
 public:
  explicit StreamReader(const fs::path& path) : in_(path, std::ios::binary) {
    std::error_code ec;
    size_ = fs::file_size(path, ec);
    if (ec) in_.setstate(std::ios::failbit);
  }
  bool ok() const { return static_cast<bool>(in_); }
  std::uint64_t remaining() const override { return size_ - pos_; }
  bool read_bytes(void* out, std::uint64_t n) override {
    if (n > remaining()) return false;
    in_.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
    pos_ += n;
    return static_cast<bool>(in_);
  }
  bool skip(std::uint64_t n) override {
    if (n > remaining()) return false;
    in_.seekg(static_cast<std::streamoff>(n), std::ios::cur);
    pos_ += n;
    return static_cast<bool>(in_);
  }

 private:
  std::ifstream in_;
  std::uint64_t size_ = 0;
  std::uint64_t pos_ = 0;
};

WhisperContext load_model_two_passes(const fs::path& model) {
  StreamReader in(model);
  if (!in.ok() || find_model_fault(in)) return nullptr;
  return WhisperContext(whisper_init_from_file_with_params_no_state(model.c_str(), recogniser_context_params()),
                        whisper_free);
}

void load_figures(const fs::path& model, int runs) {
  Spread two_passes, one_pass;
  for (int i = 0; i < runs; ++i) {
    // Turns alternate who goes first; the file is in the page cache for both.
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn + i) % 2 == 0) {
        two_passes.add(time_of([&] {
          if (!load_model_two_passes(model)) std::exit(1);
        }));
      } else {
        one_pass.add(time_of([&] {
          if (!load_model(model)) std::exit(1);
        }));
      }
    }
  }
  std::printf("model load, %d turns each, min / median / max\n", runs);
  print_spread("two passes (stream check + file)", two_passes);
  print_spread("one pass (mapped, checked, buffer)", one_pass);
  print_ratio("one pass / two passes, medians", one_pass, two_passes, 0.60);
}

// Processor time (user + system) of this process's finished children: on a
// busy machine steadier than wall-clock time, which waits for other processes.
double children_processor_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct CliRun {
  double whole = 0;      // the whole process, model load included
  double working = 0;    // its own total minus its model load
  double processor = 0;  // processor time of the whole process
};

CliRun run_cli(const std::string& settings, const fs::path& model, const fs::path& wav, const fs::path& dir) {
  const fs::path log = dir / "cli.log";
  const std::string command = std::string("'") + KELVORA_WHISPER_CLI + "' -m '" + model.string() + "' -f '" +
                              wav.string() + "' -l tr -bs 1 -bo 1 -ng " + settings + " > /dev/null 2> '" +
                              log.string() + "'";
  CliRun result;
  const double processor_before = children_processor_seconds();
  result.whole = time_of([&] {
    if (run(command) != 0) std::fprintf(stderr, "speech_bench: whisper-cli failed, see %s\n", log.c_str());
  });
  result.processor = children_processor_seconds() - processor_before;
  std::ifstream in(log);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::smatch m;
  double load_ms = 0, total_ms = 0;
  if (std::regex_search(text, m, std::regex(R"(load time =\s*([0-9.]+) ms)"))) load_ms = std::stod(m[1]);
  if (std::regex_search(text, m, std::regex(R"(total time =\s*([0-9.]+) ms)"))) total_ms = std::stod(m[1]);
  result.working = (total_ms - load_ms) / 1000.0;
  return result;
}

constexpr int kLoadTurns = 9;

// whisper-cli at the app's settings, and at its best on this processor.
constexpr const char* kCliSame = "-nfa";
constexpr const char* kCliBest = "-t 2 -fa";

void speech_figures(SpeechState& state, const fs::path& model, const fs::path& dir, const fs::path& self, int seconds,
                    int runs) {
  const fs::path wav16 = dir / ("speech-" + std::to_string(seconds) + ".wav");
  const fs::path capture_raw = dir / ("capture-" + std::to_string(seconds) + ".f32");
  const std::vector<float> capture = make_speech(dir, seconds, wav16, capture_raw);
  state.samples->store(capture);
  state.sample_rate->store(kCaptureRate);
  state.voice_heard->store(true);

  std::string text = "(not run)";
  Spread in_process, ours_whole, cli_working, cli_whole, best_working, best_whole;
  Spread ours_processor, cli_processor, best_processor;
  const std::string whole_command =
      "'" + self.string() + "' --whole '" + model.string() + "' '" + capture_raw.string() + "' > /dev/null";
  for (int i = 0; i < runs; ++i) {
    in_process.add(time_of([&] {
      Result<std::string> r = transcribe_recording(state);
      text = r.ok() ? r.value() : "error: " + r.error().message;
    }));
    const double processor_before = children_processor_seconds();
    ours_whole.add(time_of([&] {
      if (run(whole_command) != 0) std::fprintf(stderr, "speech_bench: a whole process of ours failed\n");
    }));
    ours_processor.add(children_processor_seconds() - processor_before);
    const CliRun same = run_cli(kCliSame, model, wav16, dir);
    cli_working.add(same.working);
    cli_whole.add(same.whole);
    cli_processor.add(same.processor);
    const CliRun best = run_cli(kCliBest, model, wav16, dir);
    best_working.add(best.working);
    best_whole.add(best.whole);
    best_processor.add(best.processor);
  }

  std::vector<float> copy(capture.size());
  const double t_memcpy = best_of(
      50,
      [&] {
        std::memcpy(copy.data(), capture.data(), capture.size() * sizeof(float));
        asm volatile("" : : "r"(copy.data()) : "memory");
      },
      cpu_time_of);
  // The preparation allocates its arrays; this is the same copy into new memory.
  const double t_fresh_copy = best_of(
      50,
      [&] {
        std::vector<float> fresh(capture.begin(), capture.end());
        asm volatile("" : : "r"(fresh.data()) : "memory");
      },
      cpu_time_of);
  const double t_prep = best_of(
      50,
      [&] {
        std::vector<float> audio = prepare_audio(state.samples->load(), kCaptureRate);
        asm volatile("" : : "r"(audio.data()) : "memory");
      },
      cpu_time_of);

  std::printf("\n%d s of speech at 48 kHz -> \"%s\"\n", seconds, text.c_str());
  if (runs > 0) {
    std::printf("  %d turns each, min / median / max\n", runs);
    print_spread("transcribe_recording (in process)", in_process);
    print_spread("whisper-cli same settings, less load", cli_working);
    print_spread("whisper-cli best settings, less load", best_working);
    print_spread("our whole process (load + text)", ours_whole);
    print_spread("whisper-cli same settings, whole", cli_whole);
    print_spread("whisper-cli best settings, whole", best_whole);
    print_ratio("in process / cli same, less load", in_process, cli_working, 1.0);
    print_ratio("whole / cli same, whole", ours_whole, cli_whole, 1.0);
    print_ratio("in process / cli best, less load", in_process, best_working, 0);
    print_ratio("whole / cli best, whole", ours_whole, best_whole, 0);
    std::printf("  processor time of the whole processes (user + system):\n");
    print_spread("ours", ours_processor);
    print_spread("whisper-cli same settings", cli_processor);
    print_spread("whisper-cli best settings", best_processor);
    print_ratio("ours / cli same", ours_processor, cli_processor, 1.0);
    print_ratio("ours / cli best", ours_processor, best_processor, 0);
    const double recognition = in_process.min() - t_prep;
    std::printf("  preparation             %8.3f ms  = %.3f %% of recognition (target <= 1 %%)\n", t_prep * 1e3,
                100.0 * t_prep / recognition);
  } else {
    std::printf("  preparation             %8.3f ms\n", t_prep * 1e3);
  }
  std::printf("  memcpy of the input     %8.3f ms  preparation = %.1fx memcpy (target <= 4x)\n", t_memcpy * 1e3,
              t_prep / t_memcpy);
  std::printf("  copy into new memory    %8.3f ms  preparation = %.1fx that copy\n", t_fresh_copy * 1e3,
              t_prep / t_fresh_copy);
}

void intake_figures() {
  // 10 ms stereo blocks at 48 kHz, the usual shape of a capture callback.
  constexpr std::size_t kFrames = 480, kChannels = 2, kBlocks = 20000;
  std::vector<float> f32(kFrames * kChannels);
  std::vector<std::int16_t> i16(kFrames * kChannels);
  for (std::size_t i = 0; i < f32.size(); ++i) {
    f32[i] = 0.3f * static_cast<float>((i * 7919) % 2000) / 2000.0f - 0.15f;
    i16[i] = static_cast<std::int16_t>(f32[i] * 32767.0f);
  }
  SampleIntake intake{std::make_shared<SampleBuffer>(), std::make_shared<VoiceTimer>(Clock::now()), kChannels};
  intake.samples->with([&](std::vector<float>& s) { s.reserve(kFrames * kBlocks * 2); });
  std::vector<float> copy_target(f32.size());

  const double n = static_cast<double>(kFrames * kChannels * kBlocks);
  const double t_f32 = best_of(
      5,
      [&] {
        intake.samples->with([](std::vector<float>& s) { s.clear(); });
        for (std::size_t b = 0; b < kBlocks; ++b) take_f32_block(intake, f32);
      },
      cpu_time_of);
  const double t_i16 = best_of(
      5,
      [&] {
        intake.samples->with([](std::vector<float>& s) { s.clear(); });
        for (std::size_t b = 0; b < kBlocks; ++b) take_i16_block(intake, i16);
      },
      cpu_time_of);
  const double t_copy = best_of(
      5,
      [&] {
        for (std::size_t b = 0; b < kBlocks; ++b) {
          std::memcpy(copy_target.data(), f32.data(), f32.size() * sizeof(float));
          asm volatile("" : : "r"(copy_target.data()) : "memory");
        }
      },
      cpu_time_of);
  std::printf("data callback (480-frame stereo blocks):\n");
  std::printf("  memcpy of the block     %7.2f ns/sample\n", t_copy / n * 1e9);
  std::printf("  F32 callback            %7.2f ns/sample  = %5.1fx memcpy (target <= 3x)\n", t_f32 / n * 1e9,
              t_f32 / t_copy);
  std::printf("  I16 callback            %7.2f ns/sample  = %5.1fx memcpy (target <= 3x)\n", t_i16 / n * 1e9,
              t_i16 / t_copy);
}

long peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--whole") == 0) return whole_process(argv[2], argv[3]);
  const int runs = argc > 1 ? std::max(0, std::atoi(argv[1])) : 5;
  if (!fs::exists(KELVORA_WHISPER_CLI)) {
    std::fprintf(stderr, "speech_bench: no whisper-cli at %s\n  build it with: %s\n", KELVORA_WHISPER_CLI,
                 KELVORA_BUILD_WHISPER_CLI_COMMAND);
    return 2;
  }
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  const fs::path self = fs::canonical("/proc/self/exe");
  const fs::path model =
      kelvora::bench::bench_model(fs::path(KELVORA_TEST_MODEL_DIR) / kelvora::modelgen::kTinyTestModel);
  const fs::path dir = fs::temp_directory_path() / ("kelvora-speech-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);

  std::printf("speech benchmark, model %s\n", kelvora::bench::model_label(model).c_str());
  // The old path below calls whisper.cpp directly, which needs its
  // processor kernels registered first.
  if (!load_cpu_backends()) {
    std::fprintf(stderr, "speech_bench: no whisper.cpp CPU kernel module found\n");
    return 1;
  }
  load_figures(model, kLoadTurns);
  Result<WhisperContext> loaded = load_model(model);
  if (!loaded) {
    std::fprintf(stderr, "speech_bench: %s\n", loaded.error().message.c_str());
    return 1;
  }
  SpeechState state = make_speech_state(loaded.value());
  for (const int seconds : {5, 30}) speech_figures(state, model, dir, self, seconds, runs);
  std::printf("\n");
  intake_figures();
  std::printf("\npeak RSS %ld MiB\n", peak_rss_mib());
  fs::remove_all(dir);
  return 0;
}
