// Accuracy benchmark: what the recording path makes of spoken Turkish.
//
// For each voice folder that bench/speech/make_speech.py wrote, and each
// capture rate (16000, 44100, 48000), every sentence is played through the
// scripted input device (stereo 16-bit blocks of 512 frames, the speech then
// two seconds of silence) into a real recording session, which ends by its
// own silence rule; the samples it collected are transcribed
//   ours-linear   by transcribe_recording, as the app does (peak scaling,
//                 the linear resampler without a low-pass filter);
//   ours-sox      the same collected samples, peak-scaled the same way, but
//                 resampled to 16 kHz by sox instead (44.1 and 48 kHz only):
//                 what the linear step costs;
// and the build's whisper-cli transcribes the same speech resampled to 16 kHz
// by sox, at the app's settings (greedy, best of 1, Turkish, processor only,
// flash attention off, default threads).
//
//   accuracy_bench MODEL SPEECH_DIR OUT.tsv [VOICE...]
//
// Writes `voice rate path<TAB>sentence<TAB>text` lines to OUT.tsv, for
// bench/speech/score.py; bench/speech/accuracy.sh runs the whole benchmark.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <whisper.h>

#include <kelvora/audio/scripted_device.h>
#include <kelvora/stt/audio_prep.h>
#include <kelvora/stt/model_loader.h>
#include <kelvora/stt/recording_session.h>
#include <kelvora/stt/speech_state.h>
#include <kelvora/stt/transcribe.h>

namespace {

using namespace kelvora;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using stt::WhisperContext;

constexpr std::uint32_t kRates[] = {16000, 44100, 48000};
constexpr std::uint16_t kChannels = 2;
constexpr std::size_t kFrames = 512;
constexpr double kTrailingSilenceSeconds = 2.0;
// Sessions recording at once: each waits two seconds of silence to end.
constexpr std::size_t kConcurrentSessions = 32;

int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

std::vector<char> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t le32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The samples of a mono 16-bit PCM WAV (as sox writes them); empty when the
// file is not one.
std::vector<std::int16_t> read_wav16(const fs::path& path) {
  const std::vector<char> bytes = read_bytes(path);
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return {};
  }
  bool pcm16_mono = false;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::uint32_t size = le32(bytes.data() + at + 4);
    const char* body = bytes.data() + at + 8;
    if (at + 8 + size > bytes.size()) break;
    if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && size >= 16) {
      std::uint16_t channels, bits;
      std::memcpy(&channels, body + 2, 2);
      std::memcpy(&bits, body + 14, 2);
      pcm16_mono = channels == 1 && bits == 16;
    } else if (std::memcmp(bytes.data() + at, "data", 4) == 0 && pcm16_mono) {
      std::vector<std::int16_t> samples(size / 2);
      std::memcpy(samples.data(), body, samples.size() * 2);
      return samples;
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

// The microphone: the sentence on both channels, then silence, as fast as
// the session takes it (the session's silence rule still waits two seconds
// of wall-clock time).
audio::Host microphone(const std::vector<std::int16_t>& speech, std::uint32_t rate) {
  audio::scripted::Script script;
  script.config = {kChannels, rate, audio::SampleFormat::kI16};
  const std::size_t silence = static_cast<std::size_t>(kTrailingSilenceSeconds * rate);
  const std::size_t frames = speech.size() + silence;
  for (std::size_t start = 0; start < frames; start += kFrames) {
    std::vector<std::int16_t> block(std::min(kFrames, frames - start) * kChannels, 0);
    for (std::size_t f = 0; f < block.size() / kChannels; ++f) {
      const std::int16_t v = start + f < speech.size() ? speech[start + f] : 0;
      for (std::uint16_t c = 0; c < kChannels; ++c) block[f * kChannels + c] = v;
    }
    script.blocks.push_back({std::chrono::milliseconds(0), std::move(block)});
  }
  return audio::scripted::make_host(std::move(script), std::make_shared<audio::scripted::Record>());
}

// Records every sentence through its own session, kConcurrentSessions at a
// time; returns each session's state once it has ended.
std::vector<stt::SpeechState> record_all(const WhisperContext& context, const std::vector<fs::path>& wavs,
                                         std::uint32_t rate) {
  std::vector<stt::SpeechState> states;
  for (std::size_t first = 0; first < wavs.size(); first += kConcurrentSessions) {
    const std::size_t last = std::min(wavs.size(), first + kConcurrentSessions);
    std::vector<std::promise<std::string>> ended(last - first);
    std::vector<std::future<std::string>> outcomes;
    for (std::size_t i = first; i < last; ++i) {
      states.push_back(stt::make_speech_state(context));
      outcomes.push_back(ended[i - first].get_future());
      stt::start_recording(
          states.back(),
          [&ended, i, first](const std::string& event, const nlohmann::json&) { ended[i - first].set_value(event); },
          microphone(read_wav16(wavs[i]), rate));
    }
    for (std::size_t i = first; i < last; ++i) {
      const std::string event = outcomes[i - first].get();
      if (event != "recording-silence") {
        std::fprintf(stderr, "accuracy_bench: %s at %u Hz: %s\n", wavs[i].c_str(), rate, event.c_str());
      }
    }
  }
  return states;
}

// The same collected samples, peak-scaled as the app does, resampled by sox.
std::vector<float> sox_prepared(std::vector<float> samples, std::uint32_t rate, const fs::path& scratch) {
  stt::normalize_peak_in_place(samples);
  const fs::path in = scratch / "in.f32", out = scratch / "out.f32";
  {
    std::ofstream f(in, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
  }
  const std::string raw = " -t raw -e floating-point -b 32 -c 1 ";
  if (run("sox" + raw + "-r " + std::to_string(rate) + " " + quoted(in) + raw + quoted(out) + " rate -h 16000") != 0) {
    std::fprintf(stderr, "accuracy_bench: sox failed\n");
    std::exit(1);
  }
  const std::vector<char> bytes = read_bytes(out);
  std::vector<float> audio(bytes.size() / 4);
  std::memcpy(audio.data(), bytes.data(), audio.size() * 4);
  return audio;
}

std::string one_line(std::string text) {
  std::replace(text.begin(), text.end(), '\t', ' ');
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

std::string sentence_id(const fs::path& wav) { return std::to_string(std::stoi(wav.stem().string())); }

std::vector<fs::path> sentences(const fs::path& folder) {
  std::vector<fs::path> wavs;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".wav") wavs.push_back(entry.path());
  }
  std::sort(wavs.begin(), wavs.end());
  return wavs;
}

// whisper-cli over every 16 kHz sentence of a voice in one process.
std::map<std::string, std::string> cli_texts(const fs::path& model, const std::vector<fs::path>& wavs,
                                             const fs::path& scratch) {
  std::string command =
      std::string("'") + KELVORA_WHISPER_CLI + "' -m " + quoted(model) + " -l tr -bs 1 -bo 1 -nfa -ng -np -nt -otxt";
  for (const fs::path& wav : wavs) {
    command += " -f " + quoted(wav) + " -of " + quoted(scratch / wav.stem());
  }
  if (run(command + " > /dev/null 2> " + quoted(scratch / "cli.log")) != 0) {
    std::fprintf(stderr, "accuracy_bench: whisper-cli failed, see %s\n", (scratch / "cli.log").c_str());
    std::exit(1);
  }
  std::map<std::string, std::string> texts;
  for (const fs::path& wav : wavs) {
    const std::vector<char> bytes = read_bytes(scratch / (wav.stem().string() + ".txt"));
    std::string text(bytes.begin(), bytes.end());
    text = one_line(text);
    const auto first = text.find_first_not_of(' ');
    const auto last = text.find_last_not_of(' ');
    texts[sentence_id(wav)] = first == std::string::npos ? "" : text.substr(first, last - first + 1);
  }
  return texts;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: accuracy_bench MODEL SPEECH_DIR OUT.tsv [VOICE...]\n");
    return 2;
  }
  const fs::path model = argv[1], speech = argv[2], out_path = argv[3];
  std::vector<std::string> voices(argv + 4, argv + argc);
  if (voices.empty()) {
    for (const auto& entry : fs::directory_iterator(speech)) {
      if (fs::exists(entry.path() / "voice.txt")) voices.push_back(entry.path().filename().string());
    }
    std::sort(voices.begin(), voices.end());
  }
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  Result<WhisperContext> loaded = stt::load_model(model);
  if (!loaded) {
    std::fprintf(stderr, "accuracy_bench: %s\n", loaded.error().message.c_str());
    return 1;
  }
  const fs::path scratch = fs::temp_directory_path() / ("kelvora-accuracy-" + std::to_string(getpid()));
  fs::create_directories(scratch);
  std::ofstream out(out_path, std::ios::trunc);
  for (const std::string& voice : voices) {
    for (const std::uint32_t rate : kRates) {
      const auto start = Clock::now();
      const std::vector<fs::path> wavs = sentences(speech / voice / std::to_string(rate));
      const std::vector<stt::SpeechState> states = record_all(loaded.value(), wavs, rate);
      const std::string group = voice + " " + std::to_string(rate) + " ";
      for (std::size_t i = 0; i < wavs.size(); ++i) {
        if (states[i].sample_rate->load() != rate) {
          std::fprintf(stderr, "accuracy_bench: the session recorded at %u Hz, not %u\n", states[i].sample_rate->load(),
                       rate);
          return 1;
        }
        Result<std::string> text = stt::transcribe_recording(states[i]);
        out << group << "ours-linear\t" << sentence_id(wavs[i]) << "\t"
            << one_line(text ? text.value() : "(error: " + text.error().message + ")") << "\n";
        if (rate != stt::TARGET_SAMPLE_RATE) {
          const std::vector<float> audio = sox_prepared(states[i].samples->load(), rate, scratch);
          Result<std::string> sox_text = stt::recognise(*loaded.value(), audio);
          out << group << "ours-sox\t" << sentence_id(wavs[i]) << "\t"
              << one_line(sox_text ? sox_text.value() : "(error: " + sox_text.error().message + ")") << "\n";
        }
      }
      out.flush();
      std::fprintf(stderr, "accuracy_bench: %s at %u Hz: %zu sentences in %.0f s\n", voice.c_str(), rate, wavs.size(),
                   std::chrono::duration<double>(Clock::now() - start).count());
    }
    const std::vector<fs::path> wavs16 = sentences(speech / voice / "16000");
    for (const auto& [id, text] : cli_texts(model, wavs16, scratch)) {
      out << voice << " 16000 whisper-cli\t" << id << "\t" << text << "\n";
    }
    out.flush();
  }
  fs::remove_all(scratch);
  return 0;
}
