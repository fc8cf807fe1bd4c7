// Speech benchmark: prints load, transcription, preparation and intake figures
// for the tiny-shaped test model on Turkish speech from espeak-ng.
//
//   speech_bench [RUNS]    (RUNS transcriptions per case, default 2; the best counts;
//                           0 skips recognition and prints only the fast figures)
//
// Needs espeak-ng and sox on PATH; whisper-cli is the copy built with the
// project's whisper.cpp.
#include <sys/resource.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

#include "stt/audio_prep.h"
#include "stt/model_loader.h"
#include "stt/sample_intake.h"
#include "stt/speech_state.h"
#include "test_model_text.h"

namespace {

using namespace kelvora::stt;
using Seconds = std::chrono::duration<double>;
namespace fs = std::filesystem;

constexpr std::uint32_t CAPTURE_RATE = 48000;
constexpr const char* SPEECH =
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

int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// `seconds` of espeak-ng Turkish speech, as 48 kHz floats and a 16 kHz WAV.
std::vector<float> make_speech(const fs::path& dir, int seconds, const fs::path& wav16) {
    std::string text;
    // Over 20 characters a second is more than espeak-ng speaks at this rate,
    // so the speech always outlasts the cut.
    while (text.size() < static_cast<std::size_t>(seconds) * 20) text += SPEECH;
    const fs::path spoken = dir / "spoken.wav";
    const fs::path raw = dir / "capture.raw";
    const std::string len = std::to_string(seconds);
    if (run("espeak-ng -v tr -s 160 -w '" + spoken.string() + "' '" + text + "'") != 0 ||
        run("sox '" + spoken.string() + "' -r 48000 -c 1 -b 16 -e signed -t raw '" + raw.string() +
            "' trim 0 " + len) != 0 ||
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
    return samples;
}

// Processor time (user + system) of this process or of its finished children.
double processor_seconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct CliTiming {
    double wall = 0;       // the whole process, model load included
    double working = 0;    // its own total minus its model load
    double processor = 0;  // processor time of the whole process
};

CliTiming time_cli(const fs::path& model, const fs::path& wav, const fs::path& dir, int runs) {
    // Same recognition settings as the app: greedy, best of 1, Turkish,
    // no flash attention, CPU only, default thread count.
    const fs::path log = dir / "cli.log";
    const std::string command = std::string("'") + KELVORA_WHISPER_CLI + "' -m '" + model.string() + "' -f '" +
                                wav.string() + "' -l tr -bs 1 -bo 1 -nfa -ng > /dev/null 2> '" + log.string() + "'";
    CliTiming best{1e30, 1e30, 1e30};
    for (int i = 0; i < runs; ++i) {
        const double processor_before = processor_seconds(RUSAGE_CHILDREN);
        const double wall = time_of([&] {
            if (run(command) != 0) std::fprintf(stderr, "speech_bench: whisper-cli failed, see %s\n", log.c_str());
        });
        best.processor = std::min(best.processor, processor_seconds(RUSAGE_CHILDREN) - processor_before);
        std::ifstream in(log);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::smatch m;
        double load_ms = 0, total_ms = 0;
        if (std::regex_search(text, m, std::regex(R"(load time =\s*([0-9.]+) ms)"))) load_ms = std::stod(m[1]);
        if (std::regex_search(text, m, std::regex(R"(total time =\s*([0-9.]+) ms)"))) total_ms = std::stod(m[1]);
        best.wall = std::min(best.wall, wall);
        best.working = std::min(best.working, (total_ms - load_ms) / 1000.0);
    }
    return best;
}

void intake_figures() {
    // 10 ms stereo blocks at 48 kHz, the usual shape of a capture callback.
    constexpr std::size_t FRAMES = 480, CHANNELS = 2, BLOCKS = 20000;
    std::vector<float> f32(FRAMES * CHANNELS);
    std::vector<std::int16_t> i16(FRAMES * CHANNELS);
    for (std::size_t i = 0; i < f32.size(); ++i) {
        f32[i] = 0.3f * static_cast<float>((i * 7919) % 2000) / 2000.0f - 0.15f;
        i16[i] = static_cast<std::int16_t>(f32[i] * 32767.0f);
    }
    SampleIntake intake{std::make_shared<SampleBuffer>(), std::make_shared<VoiceTimer>(Clock::now()), CHANNELS};
    intake.samples->with([&](std::vector<float>& s) { s.reserve(FRAMES * BLOCKS * 2); });
    std::vector<float> copy_target(f32.size());

    const double n = static_cast<double>(FRAMES * CHANNELS * BLOCKS);
    const double t_f32 = best_of(5, [&] {
        intake.samples->with([](std::vector<float>& s) { s.clear(); });
        for (std::size_t b = 0; b < BLOCKS; ++b) take_f32_block(intake, f32);
    }, cpu_time_of);
    const double t_i16 = best_of(5, [&] {
        intake.samples->with([](std::vector<float>& s) { s.clear(); });
        for (std::size_t b = 0; b < BLOCKS; ++b) take_i16_block(intake, i16);
    }, cpu_time_of);
    const double t_copy = best_of(5, [&] {
        for (std::size_t b = 0; b < BLOCKS; ++b) {
            std::memcpy(copy_target.data(), f32.data(), f32.size() * sizeof(float));
            asm volatile("" : : "r"(copy_target.data()) : "memory");
        }
    }, cpu_time_of);
    std::printf("data callback (480-frame stereo blocks):\n");
    std::printf("  memcpy of the block     %7.2f ns/sample\n", t_copy / n * 1e9);
    std::printf("  F32 callback            %7.2f ns/sample  = %5.1fx memcpy (target <= 3x)\n", t_f32 / n * 1e9, t_f32 / t_copy);
    std::printf("  I16 callback            %7.2f ns/sample  = %5.1fx memcpy (target <= 3x)\n", t_i16 / n * 1e9, t_i16 / t_copy);
}

long peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(0, std::atoi(argv[1])) : 2;
    whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    const fs::path model = fs::path(KELVORA_TEST_MODEL_DIR) / kelvora::modelgen::TINY_TEST_MODEL;
    const fs::path dir = fs::temp_directory_path() / ("kelvora-speech-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);

    std::printf("speech benchmark, model %s, %d run(s) per case, best taken\n", model.filename().c_str(), runs);
    WhisperContext context;
    const double t_load = time_of([&] {
        Result<WhisperContext> loaded = load_model(model);
        if (!loaded) {
            std::fprintf(stderr, "speech_bench: %s\n", loaded.error().message.c_str());
            std::exit(1);
        }
        context = std::move(loaded).value();
    });
    std::printf("model load (checked + whisper.cpp)  %8.1f ms\n", t_load * 1e3);
    SpeechState state = make_speech_state(context);

    for (const int seconds : {5, 30}) {
        const fs::path wav16 = dir / ("speech-" + std::to_string(seconds) + ".wav");
        const std::vector<float> capture = make_speech(dir, seconds, wav16);
        state.samples->store(capture);
        state.sample_rate->store(CAPTURE_RATE);

        std::string text = "(not run)";
        double cpu_ours = 1e30;
        const double t_ours = best_of(runs, [&] {
            const double processor_before = processor_seconds(RUSAGE_SELF);
            Result<std::string> r = transcribe_recording(state);
            cpu_ours = std::min(cpu_ours, processor_seconds(RUSAGE_SELF) - processor_before);
            text = r.ok() ? r.value() : "error: " + r.error().message;
        });
        const CliTiming cli = runs > 0 ? time_cli(model, wav16, dir, runs) : CliTiming{};

        std::vector<float> copy(capture.size());
        const double t_memcpy = best_of(50, [&] {
            std::memcpy(copy.data(), capture.data(), capture.size() * sizeof(float));
            asm volatile("" : : "r"(copy.data()) : "memory");
        }, cpu_time_of);
        // The preparation allocates its arrays; this is the same copy into new memory.
        const double t_fresh_copy = best_of(50, [&] {
            std::vector<float> fresh(capture.begin(), capture.end());
            asm volatile("" : : "r"(fresh.data()) : "memory");
        }, cpu_time_of);
        const double t_prep = best_of(50, [&] {
            std::vector<float> audio = prepare_audio(state.samples->load(), CAPTURE_RATE);
            asm volatile("" : : "r"(audio.data()) : "memory");
        }, cpu_time_of);
        const double t_recognition = t_ours - t_prep;

        std::printf("\n%d s of speech at 48 kHz -> \"%s\"\n", seconds, text.c_str());
        if (runs > 0) {
            std::printf("  transcribe_recording    %8.1f ms\n", t_ours * 1e3);
            std::printf("  whisper-cli, whole run  %8.1f ms  ratio %.2f (target <= 0.85)\n", cli.wall * 1e3, t_ours / cli.wall);
            std::printf("  whisper-cli, less load  %8.1f ms  ratio %.2f\n", cli.working * 1e3, t_ours / cli.working);
            std::printf("  processor time: ours %.1f ms, whisper-cli %.1f ms, ratio %.2f\n", cpu_ours * 1e3,
                        cli.processor * 1e3, cpu_ours / cli.processor);
            std::printf("  preparation             %8.3f ms  = %.3f %% of recognition (target <= 1 %%)\n", t_prep * 1e3,
                        100.0 * t_prep / t_recognition);
        } else {
            std::printf("  preparation             %8.3f ms\n", t_prep * 1e3);
        }
        std::printf("  memcpy of the input     %8.3f ms  preparation = %.1fx memcpy (target <= 4x)\n", t_memcpy * 1e3,
                    t_prep / t_memcpy);
        std::printf("  copy into new memory    %8.3f ms  preparation = %.1fx that copy\n", t_fresh_copy * 1e3,
                    t_prep / t_fresh_copy);
    }
    std::printf("\n");
    intake_figures();
    std::printf("\npeak RSS %ld MiB\n", peak_rss_mib());
    fs::remove_all(dir);
    return 0;
}
