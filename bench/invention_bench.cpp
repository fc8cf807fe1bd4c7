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

// One recognition as the app made it without the guard (one pass, every
// segment), with the start-of-transcript no-speech probability of each
// segment's window.
struct Unguarded {
  std::string text;
  std::vector<float> start_no_speech;
};

Unguarded unguarded(whisper_context& context, std::span<const float> audio) {
  whisper_full_params params = recognition_params();
  WindowScores windows;
  windows.threads = params.n_threads;
  params.encoder_begin_callback = on_window_begin;
  params.encoder_begin_callback_user_data = &windows;
  whisper_state* state = whisper_init_state(&context);
  Unguarded out;
  std::vector<float>& per_segment = out.start_no_speech;
  if (whisper_full_with_state(&context, state, params, audio.data(), static_cast<int>(audio.size())) == 0) {
    if (windows.windows > 0) windows.close_window(context, *state);
    const int count = whisper_full_n_segments_from_state(state);
    std::vector<std::string> texts;
    for (int k = 0; k < count; ++k) texts.emplace_back(whisper_full_get_segment_text_from_state(state, k));
    out.text = join_segment_texts(std::vector<std::string_view>(texts.begin(), texts.end()));
    per_segment.assign(static_cast<std::size_t>(count), 0.0f);
    for (std::size_t w = 0; w < windows.no_speech.size(); ++w) {
      const std::size_t end = w + 1 < windows.first_segment.size() ? windows.first_segment[w + 1] : per_segment.size();
      for (std::size_t k = windows.first_segment[w]; k < end && k < per_segment.size(); ++k) {
        per_segment[k] = windows.no_speech[w];
      }
    }
  }
  whisper_free_state(state);
  return out;
}

struct Capture {
  std::vector<float> samples;
  std::uint32_t rate = 0;
  bool voice_heard = false;
};

struct Heard {
  std::string before;  // the app's text without the guard: one pass, every segment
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
  auto recognition = recognise_with_language(context, audio, prepared_voice_level(capture.samples));
  if (!recognition) {
    heard.before = heard.after = "error: " + recognition.error().message;
    return heard;
  }
  heard.segments = recognition->segments;
  heard.kept = recognition->kept;
  heard.after = recognition->text;
  Unguarded plain = unguarded(context, audio);
  heard.before = std::move(plain.text);
  heard.start_no_speech = std::move(plain.start_no_speech);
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

// The scores the guard could weigh, over a recording's segments: the
// whisper.cpp no-speech probability, the start-of-transcript one (of the
// unguarded pass), the mean token probability (each the range over the
// segments).
std::string scores(const Heard& heard) {
  if (heard.segments.empty()) return "– | – | –";
  float lib_lo = 1, lib_hi = 0, start_lo = 1, start_hi = 0, p_lo = 1, p_hi = 0;
  for (const RecognisedSegment& s : heard.segments) {
    lib_lo = std::min(lib_lo, s.no_speech_prob), lib_hi = std::max(lib_hi, s.no_speech_prob);
    p_lo = std::min(p_lo, s.mean_token_p), p_hi = std::max(p_hi, s.mean_token_p);
  }
  for (float start : heard.start_no_speech) start_lo = std::min(start_lo, start), start_hi = std::max(start_hi, start);
  auto range = [](float lo, float hi) {
    char text[32];
    if (hi - lo < 0.0005f) {
      std::snprintf(text, sizeof text, "%.3f", lo);
    } else {
      std::snprintf(text, sizeof text, "%.3f–%.3f", lo, hi);
    }
    return std::string(text);
  };
  return range(lib_lo, lib_hi) + " | " + range(start_lo, start_hi) + " | " + range(p_lo, p_hi);
}

// A Markdown table's title, column names and rule.
void print_table_head(const std::string& title, const std::vector<std::string>& columns) {
  std::printf("\n### %s\n\n|", title.c_str());
  for (const std::string& column : columns) std::printf(" %s |", column.c_str());
  std::printf("\n|");
  for (std::size_t i = 0; i < columns.size(); ++i) std::printf(" --- |");
  std::printf("\n");
}

std::string cell(const std::string& text) { return text.empty() ? "–" : "“" + text + "”"; }

void noise_table(whisper_context& context, const SpeechState& state, Source& source) {
  print_table_head("Noise recordings: invented words without and with the guard",
                   {"kind", "RMS level", "voice heard", "words before", "words after", "text before",
                    "no-speech (whisper.cpp)", "no-speech (start)", "mean token p"});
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
      std::printf("| %s | %.3f | %s | %zu | %zu | %s | %s |\n", kind.c_str(), level,
                  capture->voice_heard ? "yes" : "no", before, after, cell(heard.before).c_str(),
                  scores(heard).c_str());
      std::fflush(stdout);
    }
  }
  std::printf("\n%zu recordings: %zu invented words before, %zu after.\n", recordings, before_total, after_total);
}

void speech_table(whisper_context& context, const SpeechState& state, Source& source) {
  print_table_head("Speech set: word errors without and with the guard",
                   {"recording", "words", "errors before", "errors after", "text after", "no-speech (whisper.cpp)",
                    "no-speech (start)", "mean token p"});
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
    std::printf("| %s | %zu | %zu | %zu | %s | %s |\n", sound.name.c_str(), reference.size(), before, after,
                cell(heard.after).c_str(), scores(heard).c_str());
    std::fflush(stdout);
  }
  std::printf("\nWER without the guard %.1f %% (%zu of %zu words), with it %.1f %% (%zu).\n",
              100.0 * static_cast<double>(before_errors) / static_cast<double>(words), before_errors, words,
              100.0 * static_cast<double>(after_errors) / static_cast<double>(words), after_errors);
}

// A sound file as a recording would hold it (0.3 s of quiet before, 2.2 s
// after, voice as the intake judges it), without the microphone.
std::optional<Capture> capture_of(const fs::path& wav, const fs::path& work) {
  const fs::path raw = work / "capture.f32";
  if (std::system(("sox -V1 '" + wav.string() + "' -t f32 -c 1 -r 48000 '" + raw.string() + "' pad 0.3 2.2").c_str()) !=
      0) {
    return std::nullopt;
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
  return capture;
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
  print_table_head("Corpus " + corpus.filename().string() + ": word errors without and with the guard",
                   {"voice", "sentences", "words", "WER before", "WER after", "segments dropped"});
  for (const std::string& voice : voices) {
    std::size_t words = 0, before = 0, after = 0, dropped = 0, heard_count = 0;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
      char number[8];
      std::snprintf(number, sizeof number, "%03zu", i + 1);
      const fs::path wav = speech_dir / voice / "48000" / (std::string(number) + ".wav");
      auto capture = capture_of(wav, work);
      if (!capture) continue;
      const Heard heard = hear(context, *capture);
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

// Other lengths, speech next to noise, and the invented phrases said on
// purpose: made as files and taken as recordings, not through the microphone.
void offline_table(whisper_context& context, const fs::path& work) {
  using Make = std::function<bool(const fs::path&)>;
  std::vector<std::pair<std::string, Make>> cases;
  const fs::path speech = work / "offline-speech.wav", noise = work / "offline-noise.wav";
  auto sentence = [&] {
    return bool(soundcheck::write_speech(speech, {"Yarın sabah saat dokuzda müşteriyle toplantı var."}, 0.0));
  };
  auto joined = [](const fs::path& first, const fs::path& second, const fs::path& out) {
    return std::system(("sox -V1 '" + first.string() + "' '" + second.string() + "' '" + out.string() + "'").c_str()) ==
           0;
  };
  for (const std::string& kind : soundcheck::kNoiseKinds) {
    for (double seconds : {1.0, 8.0, 20.0}) {
      cases.emplace_back(kind + ", " + std::to_string(static_cast<int>(seconds)) + " s, RMS 0.05",
                         [=](const fs::path& out) { return bool(soundcheck::write_noise(out, kind, 0.05, seconds)); });
    }
  }
  cases.emplace_back("pink, 10 s, RMS 0.013",
                     [](const fs::path& out) { return bool(soundcheck::write_noise(out, "pink", 0.013, 10.0)); });
  for (const std::string& kind : {std::string("breath"), std::string("pink")}) {
    cases.emplace_back("a sentence, then 6 s of " + kind, [=](const fs::path& out) {
      return sentence() && soundcheck::write_noise(noise, kind, 0.05, 6.0) && joined(speech, noise, out);
    });
  }
  cases.emplace_back("6 s of pink, then a sentence", [=](const fs::path& out) {
    return sentence() && soundcheck::write_noise(noise, "pink", 0.05, 6.0) && joined(noise, speech, out);
  });
  for (const char* phrase : {"İzlediğiniz için teşekkürler.", "Abone olmayı unutmayın.", "Altyazı M.K.",
                             "Bir sonraki videoda görüşmek üzere.", "Müzik.", "Teşekkürler."}) {
    cases.emplace_back(std::string("said: ") + phrase,
                       [=](const fs::path& out) { return bool(soundcheck::write_speech(out, {phrase}, 0.0)); });
  }
  print_table_head(
      "Other sounds, as files (not through the microphone)",
      {"sound", "text before", "text after", "no-speech (whisper.cpp)", "no-speech (start)", "mean token p"});
  for (const auto& [name, make] : cases) {
    const fs::path wav = work / "offline.wav";
    if (!make(wav)) continue;
    auto capture = capture_of(wav, work);
    if (!capture) continue;
    const Heard heard = hear(context, *capture);
    print_segments(name, heard);
    std::printf("| %s | %s | %s | %s |\n", name.c_str(), cell(heard.before).c_str(), cell(heard.after).c_str(),
                scores(heard).c_str());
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

// The guard's added time per transcription, like for like, the two taking
// turns: the app without the guard (one recognition, every segment's text)
// against recognise_with_language (scores, judging, and a further pass after
// a caption that voice follows). Also the scores and judging alone.
void guard_time(whisper_context& context, int runs, const fs::path& work) {
  print_table_head("The guard's added time per transcription", {"input", "without the guard (s)", "with it (s)",
                                                                "added, medians", "scores and judging alone (ms)"});
  std::vector<std::string> sentences;
  for (const auto& sound : soundcheck::speech_set()) {
    if (sound.sentences.size() == 1 && sound.noise_kind.empty()) sentences.push_back(sound.sentences[0]);
  }
  std::string text;
  for (int round = 0; round < 3; ++round) {
    for (const std::string& s : sentences) text += s + " ";
  }
  struct Input {
    std::string name;
    std::vector<float> audio;
    float voice_level;
  };
  std::vector<Input> inputs;
  const fs::path speech = work / "timing-speech.wav", cut = work / "timing-cut.wav", noise = work / "timing-noise.wav";
  for (double seconds : {5.0, 30.0}) {
    if (!soundcheck::write_speech(speech, {text}, 0.0) ||
        std::system(
            ("sox -V1 '" + speech.string() + "' '" + cut.string() + "' trim 0 " + std::to_string(seconds)).c_str()) !=
            0) {
      continue;
    }
    if (auto capture = capture_of(cut, work)) {
      inputs.push_back({std::to_string(static_cast<int>(seconds)) + " s of speech",
                        prepare_audio(capture->samples, capture->rate), prepared_voice_level(capture->samples)});
    }
  }
  if (soundcheck::write_noise(noise, "pink", 0.05, 3.0)) {
    if (auto capture = capture_of(noise, work)) {
      inputs.push_back({"3 s of pink noise", prepare_audio(capture->samples, capture->rate),
                        prepared_voice_level(capture->samples)});
    }
  }
  const whisper_full_params params = recognition_params();
  for (const Input& input : inputs) {
    std::vector<double> without, with, judging;
    for (int run = 0; run < runs; ++run) {
      whisper_state* working = whisper_init_state(&context);
      auto start = std::chrono::steady_clock::now();
      const int failed =
          whisper_full_with_state(&context, working, params, input.audio.data(), static_cast<int>(input.audio.size()));
      std::vector<std::string_view> texts;
      for (int k = 0; failed == 0 && k < whisper_full_n_segments_from_state(working); ++k) {
        texts.emplace_back(whisper_full_get_segment_text_from_state(working, k));
      }
      const std::string plain = join_segment_texts(texts);
      const auto recognised = std::chrono::steady_clock::now();
      const auto judged = judge_segments(read_segments(context, *working));
      const auto end = std::chrono::steady_clock::now();
      whisper_free_state(working);
      if (failed != 0 || judged.size() > texts.size()) break;
      without.push_back(Seconds(recognised - start).count());
      judging.push_back(Seconds(end - recognised).count() * 1000.0);

      start = std::chrono::steady_clock::now();
      auto guarded = recognise_with_language(context, input.audio, input.voice_level);
      with.push_back(Seconds(std::chrono::steady_clock::now() - start).count());
      if (!guarded) break;
    }
    if (without.empty() || with.size() != without.size()) continue;
    const Spread a = spread(without), b = spread(with), j = spread(judging);
    std::printf("| %s | %.3f / %.3f / %.3f | %.3f / %.3f / %.3f | %+.0f ms (%+.1f %%) | %.3f / %.3f / %.3f |\n",
                input.name.c_str(), a.min, a.median, a.max, b.min, b.median, b.max, (b.median - a.median) * 1000.0,
                100.0 * (b.median - a.median) / a.median, j.min, j.median, j.max);
    std::fflush(stdout);
  }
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
  offline_table(*state.context, source.work);
  if (source.replay.empty()) guard_time(*state.context, runs, source.work);
  source.microphone.reset();
  fs::remove_all(source.work);
  return 0;
}
