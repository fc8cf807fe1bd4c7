// Turkish speech through the real whisper tiny model (KELVORA_REAL_MODEL, the
// checked ggml-tiny.bin the test command fetches or converts): the project's
// own sentences spoken by espeak-ng's Turkish voice at test time, captured at
// a microphone's rates and transcribed as the app transcribes them.
//
// - Each sentence's key words must be heard, and the group's word error rate
//   must stay under a bound (the tiny model mishears synthetic Turkish a lot;
//   exact strings would test espeak-ng's voice, not the pipeline).
// - The samples the pipeline prepares, given to the build's whisper-cli with
//   the app's parameters, give exactly the app's text: the app's parameter
//   record is the library's defaults plus the listed changes.
// - The model loads from a folder named with Turkish letters, and the fixture
//   sentence gives the text the Windows build must also give
//   (real_speech_fixture.h).
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "model_files.h"
#include "real_speech_fixture.h"
#include <kelvora/stt/audio_prep.h>
#include <kelvora/stt/segment_text.h>
#include <kelvora/stt/speech_state.h>
#include <kelvora/stt/transcribe.h>
#include <kelvora/stt/virtual_microphone.h>

namespace kelvora::stt {
namespace {

namespace fs = std::filesystem;

struct Sentence {
  std::string_view text;
  std::vector<std::string_view> key_words;  // lower case, as words() spells them
};

// Note-like sentences the tiny model hears from espeak-ng at a slow
// dictation pace; the key words are ones a reader of the note could not do
// without, and ones it hears (it mishears most others).
const Sentence kSentences[] = {
    {"Bu hafta sonu İstanbul'a gidiyorum.", {"hafta", "sonu", "istanbul"}},
    {"Yarın sabah saat dokuzda toplantı var.", {"saat", "toplantı", "var"}},
    {"Hafta sonu evi temizlemeyi unutma.", {"sonu", "evi", "temizlemeyi", "unutma"}},
    {"Bugün hava çok güzel, parkta yürüyüş yaptım.", {"bugün", "çok", "yaptım"}},
    {"Telefonumu evde unuttum, lütfen bana yaz.", {"telefonumu", "lütfen"}},
    {"Market için süt, ekmek ve peynir al.", {"süt", "ekmek"}},
};
// Measured about 0.5 for these sentences at 48 kHz (docs/speech.md); a
// broken model, language or resampling gets nearly every word wrong (the
// rate counts inserted words too, so it can pass 1).
constexpr double kMaxWordErrorRate = 0.65;

std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

int run(const std::string& command) { return std::system(command.c_str()); }

// `text` spoken by espeak-ng's Turkish voice, as mono float samples at `rate`.
std::vector<float> speech(std::string_view text, std::uint32_t rate, const fs::path& dir) {
  const fs::path raw = dir / "spoken.f32";
  const std::string make = shell_quoted(KELVORA_SPEECH_F32) + " " + shell_quoted(raw.string()) + " " +
                           std::to_string(rate) + " " + shell_quoted(text);
  if (run(make) != 0) return {};
  const std::vector<char> bytes = testing::read_bytes(raw);
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::copy_n(bytes.data(), samples.size() * sizeof(float), reinterpret_cast<char*>(samples.data()));
  return samples;
}

// 16 kHz mono IEEE float WAV, read by whisper-cli without conversion.
void write_float_wav(const fs::path& path, const std::vector<float>& samples) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * sizeof(float));
  out.write("RIFF", 4);
  u32(36 + data_bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(3);  // IEEE float
  u16(1);
  u32(TARGET_SAMPLE_RATE);
  u32(TARGET_SAMPLE_RATE * 4);
  u16(4);
  u16(32);
  out.write("data", 4);
  u32(data_bytes);
  out.write(reinterpret_cast<const char*>(samples.data()), data_bytes);
}

// Lower-cased words, Turkish dotted and dotless i kept apart; punctuation
// and the apostrophe before a suffix separate words.
std::vector<std::string> words(std::string_view text) {
  static const std::pair<std::string_view, std::string_view> upper[] = {{"İ", "i"}, {"I", "ı"}, {"Ç", "ç"}, {"Ğ", "ğ"},
                                                                        {"Ö", "ö"}, {"Ş", "ş"}, {"Ü", "ü"}};
  std::string lower;
  for (std::size_t i = 0; i < text.size();) {
    bool mapped = false;
    for (const auto& [from, to] : upper) {
      if (text.substr(i, from.size()) == from) {
        lower += to;
        i += from.size();
        mapped = true;
        break;
      }
    }
    if (mapped) continue;
    const auto c = static_cast<unsigned char>(text[i++]);
    if (c >= 0x80) {
      lower += static_cast<char>(c);
    } else if (std::isalnum(c)) {
      lower += static_cast<char>(std::tolower(c));
    } else {
      lower += ' ';
    }
  }
  std::vector<std::string> out;
  std::string word;
  for (char c : lower + " ") {
    if (c != ' ') {
      word += c;
    } else if (!word.empty()) {
      out.push_back(std::move(word));
      word.clear();
    }
  }
  return out;
}

class RealSpeech : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = std::make_unique<testing::ScratchDir>("kelvora-real-speech");
    // A user's folder with every Turkish letter the path may hold.
    model_ = scratch_->path() / "Kullanıcılar" / "Gülşen Öztürk" / "Çağrı İşçi" / "ggml-tiny.bin";
    fs::create_directories(model_.parent_path());
    fs::copy_file(KELVORA_REAL_MODEL, model_);
    Result<SpeechState> loaded = create_speech_state(model_);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    state_ = std::make_unique<SpeechState>(std::move(loaded).value());
  }
  static void TearDownTestSuite() {
    state_.reset();
    scratch_.reset();
  }

  // The app's text for a recording of these samples at this rate.
  static std::string app_text(std::vector<float> samples, std::uint32_t rate) {
    state_->samples->store(std::move(samples));
    state_->sample_rate->store(rate);
    state_->voice_heard->store(true);
    Result<std::string> text = transcribe_recording(*state_);
    EXPECT_TRUE(text.ok()) << text.error().message;
    return text.ok() ? text.value() : "";
  }

  static inline std::unique_ptr<testing::ScratchDir> scratch_;
  static inline fs::path model_;
  static inline std::unique_ptr<SpeechState> state_;
};

TEST_F(RealSpeech, TheFixtureSentenceGivesTheTextBothBuildsMustGive) {
  std::vector<float> samples = speech(testing::kFixtureSentence, testing::kFixtureRate, scratch_->path());
  ASSERT_FALSE(samples.empty()) << "espeak-ng or sox failed";
  EXPECT_EQ(app_text(std::move(samples), testing::kFixtureRate), testing::kFixtureText);
}

TEST_F(RealSpeech, SentencesAreHeardWithTheirKeyWords) {
  std::size_t errors = 0, reference_words = 0;
  for (const Sentence& sentence : kSentences) {
    std::vector<float> samples = speech(sentence.text, 48000, scratch_->path());
    ASSERT_FALSE(samples.empty()) << "espeak-ng or sox failed";
    const std::string heard = app_text(std::move(samples), 48000);
    const std::vector<std::string> heard_words = words(heard);
    for (std::string_view key : sentence.key_words) {
      EXPECT_NE(std::find(heard_words.begin(), heard_words.end(), key), heard_words.end())
          << "\"" << key << "\" not heard in \"" << sentence.text << "\": \"" << heard << "\"";
    }
    const std::vector<std::string> reference = words(sentence.text);
    errors += soundcheck::word_edit_distance(reference, heard_words);
    reference_words += reference.size();
    std::printf("said:  %s\nheard: %s\n", std::string(sentence.text).c_str(), heard.c_str());
  }
  const double rate = static_cast<double>(errors) / static_cast<double>(reference_words);
  std::printf("word error rate: %.3f (%zu of %zu words)\n", rate, errors, reference_words);
  EXPECT_LE(rate, kMaxWordErrorRate);
}

// whisper-cli with the app's parameters: greedy (beam size 1) with best_of 1,
// language tr, timestamps decoded (no -nt), flash attention off as in the
// app's context, the same thread count (the library's default).
std::string whisper_cli_text(const fs::path& model, const fs::path& wav, const fs::path& out_base) {
  const unsigned threads = std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
  const std::string command = "timeout 120 " + shell_quoted(KELVORA_WHISPER_CLI) + " -m " +
                              shell_quoted(model.string()) + " -f " + shell_quoted(wav.string()) +
                              " -l tr -bo 1 -bs 1 -nfa -t " + std::to_string(threads) + " -np -otxt -of " +
                              shell_quoted(out_base.string()) + " > /dev/null 2>&1";
  if (run(command) != 0) return "(whisper-cli failed)";
  std::ifstream in(out_base.string() + ".txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::vector<std::string_view> segments(lines.begin(), lines.end());
  return join_segment_texts(segments);
}

TEST_F(RealSpeech, WhisperCliGivesTheAppsTextForTheSamePreparedSamples) {
  // One capture rate that interpolates, one that picks every third sample.
  const std::pair<std::size_t, std::uint32_t> cases[] = {{0, 44100}, {1, 48000}};
  for (const auto& [index, rate] : cases) {
    SCOPED_TRACE(std::string(kSentences[index].text) + " at " + std::to_string(rate) + " Hz");
    std::vector<float> samples = speech(kSentences[index].text, rate, scratch_->path());
    ASSERT_FALSE(samples.empty()) << "espeak-ng or sox failed";
    const fs::path wav = scratch_->path() / "prepared.wav";
    write_float_wav(wav, prepare_audio(samples, rate));
    const std::string app = app_text(std::move(samples), rate);
    EXPECT_FALSE(app.empty());
    EXPECT_EQ(whisper_cli_text(model_, wav, scratch_->path() / "cli"), app);
  }
}

}  // namespace
}  // namespace kelvora::stt
