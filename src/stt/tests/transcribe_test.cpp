#include <kelvora/stt/transcribe.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "model_files.h"
#include <kelvora/stt/audio_prep.h>
#include <kelvora/stt/model_loader.h>
#include <kelvora/stt/segment_text.h>

namespace kelvora::stt {
namespace {

const std::string kText(modelgen::kTestModelText);
const std::string kOtherLanguageText(modelgen::kTestModelOtherLanguageText);

// A second of a 220 Hz tone at the given rate, quiet enough to be amplified.
std::vector<float> tone(std::uint32_t rate, double seconds = 1.0, float amplitude = 0.2f) {
  std::vector<float> x(static_cast<std::size_t>(rate * seconds));
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * static_cast<double>(i) / rate));
  }
  return x;
}

// The test model's text for 16 kHz audio and a language, run the way the
// app runs it but with the language swapped.
std::string model_text(whisper_context& context, const std::vector<float>& audio, const char* language) {
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.greedy.best_of = 1;
  params.language = language;
  params.print_progress = false;
  params.print_timestamps = false;
  whisper_state* state = whisper_init_state(&context);
  std::string text;
  if (whisper_full_with_state(&context, state, params, audio.data(), static_cast<int>(audio.size())) == 0) {
    for (int k = 0; k < whisper_full_n_segments_from_state(state); ++k) {
      text += whisper_full_get_segment_text_from_state(state, k);
    }
  }
  whisper_free_state(state);
  return text;
}

class Transcribe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Result<SpeechState> loaded = create_speech_state(testing::mini_model());
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    state_ = std::make_unique<SpeechState>(std::move(loaded).value());
  }
  static void TearDownTestSuite() { state_.reset(); }

  // A recording in which some block was voice, as the session marks it.
  static void record(std::vector<float> samples, std::uint32_t rate) {
    state_->samples->store(std::move(samples));
    state_->sample_rate->store(rate);
    state_->voice_heard->store(true);
  }

  static std::unique_ptr<SpeechState> state_;
};
std::unique_ptr<SpeechState> Transcribe::state_;

TEST_F(Transcribe, NothingRecordedOrNoVoiceGivesEmptyTextWithoutTheRecogniser) {
  // Room noise below the voice threshold: the test model, like real ones,
  // would answer it with a sentence once it is amplified.
  std::vector<float> noise(48000);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = (i % 7 < 3 ? 0.008f : -0.006f);
  const struct {
    const char* name;
    std::vector<float> samples;
    bool voice_heard;
  } cases[] = {
      {"no samples", {}, false},
      {"no samples, voice flag left set", {}, true},
      {"near-silence, no block was voice", noise, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No context at all: reaching the recogniser would crash.
    const SpeechState state = make_speech_state(nullptr);
    state.samples->store(c.samples);
    state.sample_rate->store(48000);
    state.voice_heard->store(c.voice_heard);
    Result<std::string> text = transcribe_recording(state);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.value(), "");
  }
  // The same noise marked as voice is recognised as before.
  record(noise, 48000);
  Result<std::string> text = transcribe_recording(*state_);
  ASSERT_TRUE(text.ok()) << text.error().message;
  EXPECT_EQ(text.value(), kText);
}

TEST_F(Transcribe, CapturesAtCommonRatesGiveTheModelsText) {
  for (const std::uint32_t rate : {16000u, 48000u, 44100u, 8000u}) {
    SCOPED_TRACE(rate);
    record(tone(rate), rate);
    Result<std::string> text = transcribe_recording(*state_);
    ASSERT_TRUE(text.ok()) << text.error().message;
    EXPECT_EQ(text.value(), kText);
  }
}

TEST_F(Transcribe, RepeatedCallsGiveTheSameTextAndKeepTheSamples) {
  record(tone(16000, 2.0), 16000);
  const Result<std::string> first = transcribe_recording(*state_);
  const Result<std::string> second = transcribe_recording(*state_);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first.value(), second.value());
  EXPECT_EQ(state_->samples->load().size(), 32000u);
}

TEST_F(Transcribe, ShortAndEmptyInputs) {
  struct Case {
    const char* name;
    std::size_t samples;
    std::uint32_t rate;
    bool ok;
    std::string result;
  };
  const Case cases[] = {
      // whisper.cpp yields no segments for less than 100 ms.
      {"under 100 ms", 1500, 16000, true, ""},
      {"digital silence", 16000, 16000, true, ""},
      {"resampled to nothing", 1, 48000, false, "Input sample buffer was empty."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    record(std::vector<float>(c.samples, c.samples > 1 ? 0.0f : 0.5f), c.rate);
    Result<std::string> text = transcribe_recording(*state_);
    ASSERT_EQ(text.ok(), c.ok);
    EXPECT_EQ(c.ok ? text.value() : text.error().message, c.result);
  }
}

TEST_F(Transcribe, RecognitionRunsInTurkish) {
  const std::vector<float> audio = prepare_audio(tone(16000), 16000);
  Result<Recognition> recognition = recognise_with_language(*state_->context, audio);
  ASSERT_TRUE(recognition.ok()) << recognition.error().message;
  EXPECT_EQ(recognition.value().language, "tr");
  EXPECT_EQ(recognition.value().text, kText);
}

// The test model hears the language token: any language but Turkish gives
// another sentence, so a wrong language in the app shows up in every test.
TEST_F(Transcribe, TheTestModelAnswersTheLanguageItIsGiven) {
  const std::vector<float> audio = prepare_audio(tone(16000), 16000);
  const struct {
    const char* language;
    std::string text;
  } cases[] = {{"tr", kText}, {"en", kOtherLanguageText}, {"az", kOtherLanguageText}, {"de", kOtherLanguageText}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    EXPECT_EQ(trim_white_space(model_text(*state_->context, audio, c.language)), c.text);
  }
}

// The test model hears whether there is sound at all, so samples lost on the
// way (zeroed, or only a trace left) change the result.
TEST_F(Transcribe, SilentOrLostSamplesChangeTheText) {
  std::vector<float> zeroed = tone(48000);
  std::fill(zeroed.begin(), zeroed.end(), 0.0f);
  std::vector<float> second_half_zeroed = tone(48000);
  std::fill(second_half_zeroed.begin() + 24000, second_half_zeroed.end(), 0.0f);
  const struct {
    const char* name;
    std::vector<float> samples;
    std::string text;
  } cases[] = {
      {"a tone", tone(48000), kText},
      {"every sample zeroed", zeroed, ""},
      {"a tone below the silence level", tone(48000, 1.0, 5e-7f), ""},
      {"a faint tone, amplified", tone(48000, 1.0, 2e-6f), kText},
      {"half the tone zeroed", second_half_zeroed, kText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    record(c.samples, 48000);
    Result<std::string> text = transcribe_recording(*state_);
    ASSERT_TRUE(text.ok()) << text.error().message;
    EXPECT_EQ(text.value(), c.text);
  }
}

}  // namespace
}  // namespace kelvora::stt
