#include "stt/transcribe.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "model_files.h"
#include "stt/model_loader.h"

namespace kelvora::stt {
namespace {

const std::string TEXT(modelgen::TEST_MODEL_TEXT);

// A second of a 220 Hz tone at the given rate, quiet enough to be amplified.
std::vector<float> tone(std::uint32_t rate, double seconds = 1.0) {
    std::vector<float> x(static_cast<std::size_t>(rate * seconds));
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = 0.2f * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * static_cast<double>(i) / rate));
    }
    return x;
}

class Transcribe : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Result<SpeechState> loaded = create_speech_state(testing::mini_model());
        ASSERT_TRUE(loaded.ok()) << loaded.error().message;
        state_ = std::make_unique<SpeechState>(std::move(loaded).value());
    }
    static void TearDownTestSuite() { state_.reset(); }

    static void record(std::vector<float> samples, std::uint32_t rate) {
        state_->samples->store(std::move(samples));
        state_->sample_rate->store(rate);
    }

    static std::unique_ptr<SpeechState> state_;
};
std::unique_ptr<SpeechState> Transcribe::state_;

TEST_F(Transcribe, NothingRecordedGivesEmptyTextWithoutTheRecogniser) {
    // No context at all: reaching the recogniser would crash.
    const SpeechState empty = make_speech_state(nullptr);
    Result<std::string> text = transcribe_recording(empty);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.value(), "");
}

TEST_F(Transcribe, CapturesAtCommonRatesGiveTheModelsText) {
    for (const std::uint32_t rate : {16000u, 48000u, 44100u, 8000u}) {
        SCOPED_TRACE(rate);
        record(tone(rate), rate);
        Result<std::string> text = transcribe_recording(*state_);
        ASSERT_TRUE(text.ok()) << text.error().message;
        EXPECT_EQ(text.value(), TEXT);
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
        {"digital silence", 16000, 16000, true, TEXT},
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

}  // namespace
}  // namespace kelvora::stt
