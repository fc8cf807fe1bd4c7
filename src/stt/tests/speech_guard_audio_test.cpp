// The guard against invented text, with the real tiny model, through the
// real recording path: non-speech of every kind at a level just above the
// voice threshold and a loud one gives no text; speech (alone, with long
// pauses inside, with noise under it, with words the model also invents)
// keeps every segment the model heard.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include <kelvora/stt/audio_prep.h>
#include <kelvora/stt/segment_text.h>
#include <kelvora/stt/speech_guard.h>
#include <kelvora/stt/transcribe.h>
#include <kelvora/stt/virtual_microphone.h>
#include <kelvora/stt/whisper_log.h>

namespace kelvora::stt {
namespace {

namespace fs = std::filesystem;

class GuardOnRealModel : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    route_whisper_log(false);
    auto loaded = create_speech_state(KELVORA_REAL_MODEL);
    ASSERT_TRUE(loaded) << "the real model (" << KELVORA_REAL_MODEL << "): " << loaded.error().message;
    state_ = std::make_unique<SpeechState>(std::move(loaded).value());
    // The guard is about the note's own text; live words would only take
    // processor time from the recordings.
    state_->live_words = false;
    auto microphone = soundcheck::VirtualMicrophone::start(work_ / "pulse");
    ASSERT_TRUE(microphone) << "could not start the virtual microphone";
    microphone_ = std::make_unique<soundcheck::VirtualMicrophone>(std::move(*microphone));
  }

  static void TearDownTestSuite() {
    microphone_.reset();
    state_.reset();
    fs::remove_all(work_);
  }

  void SetUp() override {
    ASSERT_NE(state_, nullptr);
    ASSERT_NE(microphone_, nullptr);
  }

  // The recording's recognition as transcribe_recording makes it.
  static Recognition recognised() {
    const auto samples = state_->samples->load();
    const auto audio = prepare_audio(samples, state_->sample_rate->load());
    auto recognition = recognise_with_language(*state_->context, audio, prepared_voice_level(samples));
    EXPECT_TRUE(recognition) << recognition.error().message;
    return recognition ? std::move(recognition).value() : Recognition{};
  }

  static std::string all_segments(const Recognition& recognition) {
    std::vector<std::string_view> texts;
    for (const auto& segment : recognition.segments) texts.emplace_back(segment.text);
    return join_segment_texts(texts);
  }

  static inline const fs::path work_ = fs::temp_directory_path() / ("kelvora-guard-" + std::to_string(::getpid()));
  static inline std::unique_ptr<SpeechState> state_;
  static inline std::unique_ptr<soundcheck::VirtualMicrophone> microphone_;
};

TEST_F(GuardOnRealModel, NoNoiseOfAnyKindOrLevelGivesText) {
  // Just above the voice threshold (every recording below counts as no
  // voice already) and loud; the peak normalisation makes the level matter
  // little to the model.
  for (const std::string& kind : soundcheck::kNoiseKinds) {
    for (double level : {0.015, 0.25}) {
      SCOPED_TRACE(kind + " at RMS " + std::to_string(level));
      const fs::path wav = work_ / "noise.wav";
      ASSERT_TRUE(soundcheck::write_noise(wav, kind, level, 2.5));
      const auto recorded = microphone_->record(*state_, wav);
      ASSERT_TRUE(recorded) << recorded.error().message;
      EXPECT_TRUE(state_->voice_heard->load()) << "the noise passes the voice threshold; the guard must stop it";
      auto text = transcribe_recording(*state_);
      ASSERT_TRUE(text) << text.error().message;
      EXPECT_EQ(text.value(), "") << "the model heard: " << all_segments(recognised());
      std::printf("%-6s %.3f: heard \"%s\", dropped whole\n", kind.c_str(), level, all_segments(recognised()).c_str());
    }
  }
}

TEST_F(GuardOnRealModel, SpeechKeepsEverySegmentItWasHeardAs) {
  // One sentence alone, the one holding an invented sign-off's words, the
  // long pauses, speech over noise, and speech after noise (which the model
  // gives one caption for, and would skip).
  const std::set<std::string> chosen = {"sentence 1",
                                        "sentence 9",
                                        "two, 1.5 s apart",
                                        "three, 1.2 s apart",
                                        "over pink noise 0.02",
                                        "over white noise 0.05",
                                        "after 6 s of pink noise 0.05"};
  for (const soundcheck::SpeechCase& sound : soundcheck::speech_set()) {
    if (!chosen.contains(sound.name)) continue;
    SCOPED_TRACE(sound.name);
    const auto wav = soundcheck::write_case(work_, sound);
    ASSERT_TRUE(wav) << wav.error().message;
    const auto recorded = microphone_->record(*state_, *wav);
    ASSERT_TRUE(recorded) << recorded.error().message;

    const Recognition recognition = recognised();
    ASSERT_FALSE(recognition.segments.empty());
    // Only the caption of noise before speech may go.
    for (std::size_t k = 0; k < recognition.segments.size(); ++k) {
      if (!recognition.kept[k]) {
        EXPECT_TRUE(sound.noise_before_seconds > 0.0 && is_annotation(recognition.segments[k].text))
            << "a segment of speech was dropped: " << recognition.segments[k].text;
      }
    }
    auto text = transcribe_recording(*state_);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(text.value(), recognition.text);

    // Nothing cut: every sentence was recorded (the pauses did not end the
    // recording) and heard as about as many words as it has.
    std::size_t said = 0;
    for (const auto& sentence : sound.sentences) said += spoken_words(sentence).size();
    const std::size_t heard = spoken_words(text.value()).size();
    EXPECT_GE(heard * 2, said) << text.value();
    if (sound.sentences.size() > 1) {
      EXPECT_GE(recognition.segments.size(), sound.sentences.size()) << text.value();
    }
    std::printf("%s: \"%s\"\n", sound.name.c_str(), text.value().c_str());
  }
}

}  // namespace
}  // namespace kelvora::stt
