// Invention benchmark: what the real model makes of non-speech, and of
// speech, through the real recording path (a private PulseAudio server with
// a virtual microphone, the audio layer, the intake, the session), with and
// without the guard that drops invented segments. Prints, as Markdown:
//
//   - a table of noise recordings (kinds x levels): the words each gives
//     without the guard and with it;
//   - the speech set: word errors without and with the guard;
//   - the guard's added time per transcription of 5 s and 30 s of speech,
//     min/median/max over RUNS turns, beside the recognition's own time.
//
//   invention_bench MODEL [RUNS] [--keep DIR]   (RUNS default 5)
//   invention_bench MODEL --replay DIR          (the recordings kept before)
//   invention_bench MODEL --hear FILE...        (segments of kept recordings)
//   invention_bench MODEL --corpus CORPUS SPEECH_DIR VOICE...
//                                               (a spoken corpus, not through the microphone)
//
// Each recording's segments and scores go to standard error, for weighing
// the guard. Needs pulseaudio, sox and espeak-ng on PATH.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <kelvora/stt/audio_prep.h>
#include <kelvora/stt/sample_intake.h>
#include <kelvora/stt/segment_text.h>
#include <kelvora/stt/speech_guard.h>
#include <kelvora/stt/speech_state.h>
#include <kelvora/stt/transcribe.h>
#include <kelvora/stt/virtual_microphone.h>
#include <kelvora/stt/whisper_log.h>

namespace {

using namespace kelvora::stt;
namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

const std::vector<double> kNoiseLevels = {0.015, 0.03, 0.08, 0.25};

// The probability that a window holds no speech, as Whisper was trained to
// tell it: the no-speech token's share of the prediction right after the
// start-of-transcript token, over the window's encoded audio (what the state
// holds until the next window is encoded). whisper.cpp's own figure is taken
// after the whole prompt (language, task), where the model has already been
// told to transcribe and gives that token next to nothing, speech or not.
// One decoder step of one token.
float start_no_speech_prob(whisper_context& context, whisper_state& state, int threads) {
  const whisper_token start = whisper_token_sot(&context);
  if (whisper_decode_with_state(&context, &state, &start, 1, 0, threads) != 0) return 0.0f;
  const float* logits = whisper_get_logits_from_state(&state);
  const int n = whisper_n_vocab(&context);
  float top = logits[0];
  for (int i = 1; i < n; ++i) top = std::max(top, logits[i]);
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += std::exp(static_cast<double>(logits[i] - top));
  return static_cast<float>(std::exp(static_cast<double>(logits[whisper_token_nosp(&context)] - top)) / sum);
}

// Per 30 s window: how many segments came before it, and its no-speech
// probability. Filled before each window after the first is encoded (the
// state still holds the previous window's) and once more at the end.
struct WindowScores {
  int threads = 1;
  int windows = 0;
  std::vector<int> first_segment;
  std::vector<float> no_speech;

  void close_window(whisper_context& context, whisper_state& state) {
    no_speech.push_back(start_no_speech_prob(context, state, threads));
  }
};

bool on_window_begin(whisper_context* context, whisper_state* state, void* data) {
  auto& scores = *static_cast<WindowScores*>(data);
  if (scores.windows > 0) scores.close_window(*context, *state);
  scores.first_segment.push_back(whisper_full_n_segments_from_state(state));
  ++scores.windows;
  return true;
}

// The start-of-transcript no-speech probability of each segment's window,
// from a recognition of its own with the same parameters.
std::vector<float> start_no_speech(whisper_context& context, std::span<const float> audio) {
  whisper_full_params params = recognition_params();
  WindowScores windows;
  windows.threads = params.n_threads;
  params.encoder_begin_callback = on_window_begin;
  params.encoder_begin_callback_user_data = &windows;
  whisper_state* state = whisper_init_state(&context);
  std::vector<float> per_segment;
  if (whisper_full_with_state(&context, state, params, audio.data(), static_cast<int>(audio.size())) == 0) {
    if (windows.windows > 0) windows.close_window(context, *state);
    const int count = whisper_full_n_segments_from_state(state);
    per_segment.assign(static_cast<std::size_t>(count), 0.0f);
    for (std::size_t w = 0; w < windows.no_speech.size(); ++w) {
      const std::size_t end = w + 1 < windows.first_segment.size() ? windows.first_segment[w + 1] : per_segment.size();
      for (std::size_t k = windows.first_segment[w]; k < end && k < per_segment.size(); ++k) {
        per_segment[k] = windows.no_speech[w];
      }
    }
  }
  whisper_free_state(state);
  return per_segment;
}

struct Capture {
  std::vector<float> samples;
  std::uint32_t rate = 0;
  bool voice_heard = false;
};

struct Heard {
  std::string before;  // every segment, as the app gave it without the guard
  std::string after;   // the app's text now
  std::vector<RecognisedSegment> segments;
  std::vector<bool> kept;
  std::vector<float> start_no_speech;
};

// What the app answers for a capture, with and without the guard. Without
// voice the app answers "" whatever the guard.
Heard hear(whisper_context& context, const Capture& capture) {
  Heard heard;
  if (!capture.voice_heard || capture.samples.empty()) return heard;
  const std::vector<float> audio = prepare_audio(capture.samples, capture.rate);
  auto recognition = recognise_with_language(context, audio);
  if (!recognition) {
    heard.before = heard.after = "error: " + recognition.error().message;
    return heard;
  }
  heard.segments = recognition->segments;
  heard.kept = recognition->kept;
  heard.after = recognition->text;
  std::vector<std::string_view> all;
  for (const RecognisedSegment& segment : heard.segments) all.emplace_back(segment.text);
  heard.before = join_segment_texts(all);
  heard.start_no_speech = start_no_speech(context, audio);
  return heard;
}

void print_segments(const std::string& name, const Heard& heard) {
  std::fprintf(stderr, "## %s\n", name.c_str());
  for (std::size_t k = 0; k < heard.segments.size(); ++k) {
    const RecognisedSegment& s = heard.segments[k];
    const float start = k < heard.start_no_speech.size() ? heard.start_no_speech[k] : -1.0f;
    std::fprintf(stderr, "  %s no-speech %.3f (whisper.cpp %.3f) p %.3f tokens %d [%lld-%lld] %s\n",
                 heard.kept[k] ? "keep" : "DROP", start, s.no_speech_prob, s.mean_token_p, s.text_tokens,
                 static_cast<long long>(s.t0), static_cast<long long>(s.t1), s.text.c_str());
  }
}

std::string file_name(std::string name) {
  for (char& c : name) {
    if (c == ' ' || c == ',' || c == '/') c = '_';
  }
  return name;
}

void keep(const fs::path& dir, const std::string& name, const Capture& capture) {
  if (dir.empty()) return;
  std::ofstream out(dir / (file_name(name) + ".f32"), std::ios::binary);
  const std::uint32_t voice = capture.voice_heard ? 1 : 0;
  out.write(reinterpret_cast<const char*>(&capture.rate), sizeof capture.rate);
  out.write(reinterpret_cast<const char*>(&voice), sizeof voice);
  out.write(reinterpret_cast<const char*>(capture.samples.data()),
            static_cast<std::streamsize>(capture.samples.size() * sizeof(float)));
}

std::optional<Capture> kept(const fs::path& dir, const std::string& name) {
  std::ifstream in(dir / (file_name(name) + ".f32"), std::ios::binary);
  if (!in) return std::nullopt;
  Capture capture;
  std::uint32_t voice = 0;
  in.read(reinterpret_cast<char*>(&capture.rate), sizeof capture.rate);
  in.read(reinterpret_cast<char*>(&voice), sizeof voice);
  capture.voice_heard = voice != 0;
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  capture.samples.resize(bytes.size() / sizeof(float));
  std::memcpy(capture.samples.data(), bytes.data(), capture.samples.size() * sizeof(float));
  return capture;
}

// Where the captures come from: the virtual microphone, or files kept by an
// earlier run.
struct Source {
  std::optional<soundcheck::VirtualMicrophone> microphone;
  fs::path replay;
  fs::path keep_dir;
  fs::path work;

  std::optional<Capture> capture(const SpeechState& state, const std::string& name,
                                 const std::function<kelvora::Result<fs::path>()>& make) {
    if (!replay.empty()) return kept(replay, name);
    auto wav = make();
    if (!wav) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), wav.error().message.c_str());
      return std::nullopt;
    }
    if (auto recorded = microphone->record(state, *wav); !recorded) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), recorded.error().message.c_str());
      return std::nullopt;
    }
    Capture capture{state.samples->load(), state.sample_rate->load(), state.voice_heard->load()};
    keep(keep_dir, name, capture);
    return capture;
  }
};

std::size_t word_count(const std::string& text) { return spoken_words(text).size(); }

std::string cell(const std::string& text) { return text.empty() ? "–" : "“" + text + "”"; }

void noise_table(whisper_context& context, const SpeechState& state, Source& source) {
  std::printf("\n### Noise recordings: invented words without and with the guard\n\n");
  std::printf("| kind | RMS level | voice heard | words before | words after | text before |\n");
  std::printf("| --- | --- | --- | --- | --- | --- |\n");
  std::size_t before_total = 0, after_total = 0, recordings = 0;
  for (const std::string& kind : soundcheck::kNoiseKinds) {
    for (double level : kNoiseLevels) {
      char name[64];
      std::snprintf(name, sizeof name, "%s %.3f", kind.c_str(), level);
      auto capture = source.capture(state, name, [&]() -> kelvora::Result<fs::path> {
        const fs::path wav = source.work / "noise.wav";
        if (auto made = soundcheck::write_noise(wav, kind, level, 3.0); !made) return made.error();
        return wav;
      });
      if (!capture) continue;
      const Heard heard = hear(context, *capture);
      print_segments(name, heard);
      const std::size_t before = word_count(heard.before), after = word_count(heard.after);
      before_total += before;
      after_total += after;
      ++recordings;
      std::printf("| %s | %.3f | %s | %zu | %zu | %s |\n", kind.c_str(), level, capture->voice_heard ? "yes" : "no",
                  before, after, cell(heard.before).c_str());
      std::fflush(stdout);
    }
  }
  std::printf("\n%zu recordings: %zu invented words before, %zu after.\n", recordings, before_total, after_total);
}

void speech_table(whisper_context& context, const SpeechState& state, Source& source) {
  std::printf("\n### Speech set: word errors without and with the guard\n\n");
  std::printf("| recording | words | errors before | errors after | text after |\n");
  std::printf("| --- | --- | --- | --- | --- |\n");
  std::size_t words = 0, before_errors = 0, after_errors = 0;
  for (const soundcheck::SpeechCase& sound : soundcheck::speech_set()) {
    auto capture = source.capture(state, sound.name, [&] { return soundcheck::write_case(source.work, sound); });
    if (!capture) continue;
    const Heard heard = hear(context, *capture);
    print_segments(sound.name, heard);
    std::vector<std::string> reference;
    for (const std::string& sentence : sound.sentences) {
      for (std::string& word : spoken_words(sentence)) reference.push_back(std::move(word));
    }
    const std::size_t before = soundcheck::word_edit_distance(reference, spoken_words(heard.before));
    const std::size_t after = soundcheck::word_edit_distance(reference, spoken_words(heard.after));
    words += reference.size();
    before_errors += before;
    after_errors += after;
    std::printf("| %s | %zu | %zu | %zu | %s |\n", sound.name.c_str(), reference.size(), before, after,
                cell(heard.after).c_str());
    std::fflush(stdout);
  }
  std::printf("\nWER without the guard %.1f %% (%zu of %zu words), with it %.1f %% (%zu).\n",
              100.0 * static_cast<double>(before_errors) / static_cast<double>(words), before_errors, words,
              100.0 * static_cast<double>(after_errors) / static_cast<double>(words), after_errors);
}

// A corpus spoken into WAV files (SPEECH_DIR/VOICE/48000/NNN.wav, NNN the
// corpus line from 001), each taken as a recording would hold it: 0.3 s of
// quiet before, 2.2 s after, voice as the intake judges it. Not through the
// microphone (that would take real time per sentence); the same samples.
void corpus_table(whisper_context& context, const fs::path& corpus, const fs::path& speech_dir,
                  const std::vector<std::string>& voices, const fs::path& work) {
  std::ifstream lines(corpus);
  std::vector<std::string> sentences;
  for (std::string line; std::getline(lines, line);) {
    if (line.find_first_not_of(" \t\r") != std::string::npos) sentences.push_back(line);
  }
  std::printf("\n### Corpus %s: word errors without and with the guard\n\n", corpus.filename().c_str());
  std::printf("| voice | sentences | words | WER before | WER after | segments dropped |\n");
  std::printf("| --- | --- | --- | --- | --- | --- |\n");
  for (const std::string& voice : voices) {
    std::size_t words = 0, before = 0, after = 0, dropped = 0, heard_count = 0;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
      char number[8];
      std::snprintf(number, sizeof number, "%03zu", i + 1);
      const fs::path wav = speech_dir / voice / "48000" / (std::string(number) + ".wav");
      const fs::path raw = work / "corpus.f32";
      if (std::system(("sox '" + wav.string() + "' -t f32 -c 1 -r 48000 '" + raw.string() + "' pad 0.3 2.2").c_str()) !=
          0) {
        continue;
      }
      std::ifstream in(raw, std::ios::binary);
      std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      Capture capture;
      capture.rate = 48000;
      capture.samples.resize(bytes.size() / sizeof(float));
      std::memcpy(capture.samples.data(), bytes.data(), capture.samples.size() * sizeof(float));
      for (std::size_t b = 0; b + 512 <= capture.samples.size() && !capture.voice_heard; b += 512) {
        capture.voice_heard = rms_level(std::span(capture.samples).subspan(b, 512)) > VOICE_LEVEL_THRESHOLD;
      }
      const Heard heard = hear(context, capture);
      for (bool kept : heard.kept) dropped += kept ? 0 : 1;
      for (std::size_t k = 0; k < heard.kept.size(); ++k) {
        if (!heard.kept[k])
          std::fprintf(stderr, "%s %s: dropped %s\n", voice.c_str(), number, heard.segments[k].text.c_str());
      }
      const auto reference = spoken_words(sentences[i]);
      words += reference.size();
      before += soundcheck::word_edit_distance(reference, spoken_words(heard.before));
      after += soundcheck::word_edit_distance(reference, spoken_words(heard.after));
      ++heard_count;
    }
    std::printf("| %s | %zu | %zu | %.1f %% | %.1f %% | %zu |\n", voice.c_str(), heard_count, words,
                100.0 * static_cast<double>(before) / static_cast<double>(words),
                100.0 * static_cast<double>(after) / static_cast<double>(words), dropped);
    std::fflush(stdout);
  }
}

struct Spread {
  double min, median, max;
};

Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

// The guard's share of one transcription: reading the scores and judging
// the segments, against the recognition call itself.
void guard_time(whisper_context& context, int runs) {
  std::printf("\n### The guard's added time per transcription\n\n");
  std::printf(
      "| speech | recognition (s) min / median / max | guard (ms) min / median / max | guard ÷ recognition |\n");
  std::printf("| --- | --- | --- | --- |\n");
  const fs::path dir = fs::temp_directory_path() / ("kelvora-guard-time-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (double seconds : {5.0, 30.0}) {
    // Sentences of the speech set, one after another, cut to length.
    std::vector<std::string> sentences;
    for (const auto& sound : soundcheck::speech_set()) {
      if (sound.sentences.size() == 1 && sound.noise_kind.empty()) sentences.push_back(sound.sentences[0]);
    }
    std::string text;
    for (int round = 0; round < 3; ++round) {
      for (const std::string& s : sentences) text += s + " ";
    }
    const fs::path wav = dir / "speech.wav", raw = dir / "speech.f32";
    if (!soundcheck::write_speech(wav, {text}, 0.0) ||
        std::system(
            ("sox '" + wav.string() + "' -t f32 -c 1 -r 16000 '" + raw.string() + "' trim 0 " + std::to_string(seconds))
                .c_str()) != 0) {
      std::fprintf(stderr, "could not make %.0f s of speech\n", seconds);
      continue;
    }
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> audio(bytes.size() / sizeof(float));
    std::memcpy(audio.data(), bytes.data(), audio.size() * sizeof(float));
    normalize_peak_in_place(audio);
    std::vector<double> recognition_s, guard_ms;
    const whisper_full_params params = recognition_params();
    for (int run = 0; run < runs; ++run) {
      whisper_state* working = whisper_init_state(&context);
      const auto start = std::chrono::steady_clock::now();
      const int failed =
          whisper_full_with_state(&context, working, params, audio.data(), static_cast<int>(audio.size()));
      const auto recognised = std::chrono::steady_clock::now();
      std::size_t kept = 0;
      if (failed == 0) {
        const auto segments = read_segments(context, *working);
        for (bool k : judge_segments(segments)) kept += k ? 1 : 0;
      }
      const auto end = std::chrono::steady_clock::now();
      whisper_free_state(working);
      if (failed != 0) break;
      recognition_s.push_back(Seconds(recognised - start).count());
      guard_ms.push_back(Seconds(end - recognised).count() * 1000.0);
      if (run == 0) std::fprintf(stderr, "%.0f s of speech: %zu segments kept\n", seconds, kept);
    }
    if (recognition_s.empty()) continue;
    const Spread r = spread(recognition_s), g = spread(guard_ms);
    std::printf("| %.0f s | %.3f / %.3f / %.3f | %.3f / %.3f / %.3f | %.4f %% |\n", seconds, r.min, r.median, r.max,
                g.min, g.median, g.max, 100.0 * g.median / 1000.0 / r.median);
  }
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: invention_bench MODEL [RUNS] [--keep DIR] | MODEL --replay DIR\n");
    return 2;
  }
  int runs = 5;
  Source source;
  std::vector<fs::path> hear_files;
  fs::path corpus, speech_dir;
  std::vector<std::string> voices;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--keep" && i + 1 < argc) {
      source.keep_dir = argv[++i];
    } else if (arg == "--corpus" && i + 3 < argc) {
      corpus = argv[++i];
      speech_dir = argv[++i];
      for (++i; i < argc; ++i) voices.emplace_back(argv[i]);
    } else if (arg == "--hear") {
      for (++i; i < argc; ++i) hear_files.emplace_back(argv[i]);
    } else if (arg == "--replay" && i + 1 < argc) {
      source.replay = argv[++i];
    } else {
      runs = std::max(1, std::atoi(argv[i]));
    }
  }
  route_whisper_log(whisper_log_wanted());
  auto loaded = create_speech_state(argv[1]);
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().message.c_str());
    return 1;
  }
  const SpeechState state = std::move(loaded).value();
  source.work = fs::temp_directory_path() / ("kelvora-invention-" + std::to_string(::getpid()));
  fs::create_directories(source.work);
  if (!source.keep_dir.empty()) fs::create_directories(source.keep_dir);
  if (!corpus.empty()) {
    std::printf("Model: %s\n", argv[1]);
    corpus_table(*state.context, corpus, speech_dir, voices, source.work);
    fs::remove_all(source.work);
    return 0;
  }
  if (source.replay.empty() && hear_files.empty()) {
    auto microphone = soundcheck::VirtualMicrophone::start(source.work / "pulse");
    if (!microphone) {
      std::fprintf(stderr, "could not start the virtual microphone\n");
      return 1;
    }
    source.microphone.emplace(std::move(*microphone));
  }
  if (!hear_files.empty()) {
    for (const fs::path& file : hear_files) {
      auto capture = kept(file.parent_path(), file.stem().string());
      if (capture) print_segments(file.stem().string(), hear(*state.context, *capture));
    }
    return 0;
  }
  std::printf("Model: %s\n", argv[1]);
  noise_table(*state.context, state, source);
  speech_table(*state.context, state, source);
  if (source.replay.empty()) guard_time(*state.context, runs);
  source.microphone.reset();
  fs::remove_all(source.work);
  return 0;
}
