// Portable against native whisper.cpp: transcription time of whisper-cli
// built with every CPU kernel variant chosen at load time (the build the app
// ships) against whisper-cli built for this machine only (-march=native), on
// the same audio, model, settings and thread count, runs interleaved.
//
//   portable_bench [RUNS] [MODEL]    (RUNS per build, default 5; MODEL
//                                      defaults to the tiny-shaped test model)
//
// The native build is made on demand: bench/build-native-whisper.sh (or the
// CMake target whisper_native). Needs espeak-ng and sox on PATH.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int kSpeechSeconds = 10;
constexpr const char* kSpeech =
    "Merhaba, bugün saat üçte proje toplantısı var. Toplantıda yeni sürümün takvimini, "
    "müşteri geri bildirimlerini ve test sonuçlarını konuşacağız. ";

int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool make_speech_wav(const fs::path& dir, const fs::path& wav) {
  std::string text;
  while (text.size() < kSpeechSeconds * 20) text += kSpeech;
  const fs::path spoken = dir / "spoken.wav";
  return run("espeak-ng -v tr -s 160 -w '" + spoken.string() + "' '" + text + "'") == 0 &&
         run("sox '" + spoken.string() + "' -r 16000 -c 1 -b 16 '" + wav.string() + "' trim 0 " +
             std::to_string(kSpeechSeconds)) == 0;
}

// whisper-cli's own figure for the recognition: its total minus its model load.
std::optional<double> transcription_seconds(const std::string& cli, const fs::path& model, const fs::path& wav,
                                            const fs::path& log) {
  // The app's recognition settings: greedy, best of 1, Turkish, no flash
  // attention, CPU only, the default thread count.
  const std::string command = "'" + cli + "' -m '" + model.string() + "' -f '" + wav.string() +
                              "' -l tr -bs 1 -bo 1 -nfa -ng > /dev/null 2> '" + log.string() + "'";
  if (run(command) != 0) return std::nullopt;
  std::ifstream in(log);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::smatch load, total;
  if (!std::regex_search(text, load, std::regex(R"(load time =\s*([0-9.]+) ms)")) ||
      !std::regex_search(text, total, std::regex(R"(total time =\s*([0-9.]+) ms)"))) {
    return std::nullopt;
  }
  return (std::stod(total[1]) - std::stod(load[1])) / 1000.0;
}

struct Spread {
  double min, median, max;
};

Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
  return {v.front(), median, v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path model = argc > 2 ? fs::path(argv[2]) : fs::path(KELVORA_TINY_MODEL);
  const std::string portable = KELVORA_WHISPER_CLI;
  const std::string native = KELVORA_WHISPER_NATIVE_CLI;
  const struct {
    const std::string& cli;
    const char* name;
    const char* command;
  } builds[] = {{portable, "portable", KELVORA_BUILD_PORTABLE_COMMAND},
                {native, "native", KELVORA_BUILD_NATIVE_COMMAND}};
  for (const auto& build : builds) {
    if (fs::exists(build.cli)) continue;
    std::fprintf(stderr, "portable_bench: no %s build at %s\n  build it with: %s\n", build.name, build.cli.c_str(),
                 build.command);
    return 2;
  }
  const fs::path dir = fs::temp_directory_path() / ("kelvora-portable-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path wav = dir / "speech16k.wav";
  if (!make_speech_wav(dir, wav)) {
    std::fprintf(stderr, "portable_bench: espeak-ng or sox failed\n");
    return 1;
  }

  std::vector<double> portable_s, native_s;
  // Interleaved, so a change in the machine's load falls on both alike.
  for (int i = 0; i < runs; ++i) {
    const auto p = transcription_seconds(portable, model, wav, dir / "portable.log");
    const auto n = transcription_seconds(native, model, wav, dir / "native.log");
    if (!p || !n) {
      std::fprintf(stderr, "portable_bench: whisper-cli failed, see %s\n", dir.c_str());
      return 1;
    }
    portable_s.push_back(*p);
    native_s.push_back(*n);
  }
  fs::remove_all(dir);

  const Spread ps = spread(portable_s);
  const Spread ns = spread(native_s);
  std::printf("portable_bench: %d s of Turkish speech, model %s, %d runs each\n", kSpeechSeconds,
              model.filename().c_str(), runs);
  std::printf("  %-34s min %7.3f s  median %7.3f s  max %7.3f s\n", "portable (kernels chosen at load)", ps.min,
              ps.median, ps.max);
  std::printf("  %-34s min %7.3f s  median %7.3f s  max %7.3f s\n", "native (-march=native)", ns.min, ns.median,
              ns.max);
  std::printf("  portable / native: min %.3f  median %.3f (target: within 5 %%)\n", ps.min / ns.min,
              ps.median / ns.median);
  return 0;
}
