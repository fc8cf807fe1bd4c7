/*
 * Feeds float and 16-bit blocks into a sample intake and checks the two things it updates: the
 * mono sample buffer and the time of the last voice. Blocks are downmixed and appended whether or
 * not they count as voice, while only voiced ones move the timer. The last test covers the silence
 * rule that reads such a time.
 */
#include <kelvora/stt/sample_intake.h>

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace kelvora::stt {
namespace {

// Starting value of the timer. Real blocks are stamped with a later time, so any other value means
// that a block counted as voice.
constexpr Clock::time_point kEpoch{};

struct Intake {
  SampleIntake intake;
  explicit Intake(std::uint16_t channels)
      : intake{std::make_shared<SampleBuffer>(), std::make_shared<VoiceTimer>(kEpoch), channels} {}
  std::vector<float> samples() const { return intake.samples->load(); }
  bool voiced() const { return intake.last_voice_at->load() != kEpoch; }
};

TEST(SampleIntake, F32BlocksDownmixAndAppend) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::uint16_t channels;
    std::vector<float> block;
    std::vector<float> mono;
    bool voice;
  };
  // A short last frame is still divided by the full channel count: 0.6 alone in stereo gives 0.3.
  // The 1e8 case expects no voice although its raw values are huge, so the level must come from
  // the downmixed samples.
  const Case cases[] = {
      {"zero channels pass through", 0, {0.5f, -0.25f}, {0.5f, -0.25f}, true},
      {"empty block", 2, {}, {}, false},
      {"stereo with a short last frame", 2, {0.2f, 0.4f, 0.6f}, {(0.2f + 0.4f) / 2.0f, 0.6f / 2.0f}, true},
      // Summed in order in single precision: 1e8 + 1 rounds back to 1e8.
      {"in-order float sum", 3, {1e8f, 1.0f, -1e8f}, {0.0f}, false},
      {"all zeros", 1, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Intake in(c.channels);
    take_f32_block(in.intake, c.block);
    EXPECT_EQ(in.samples(), c.mono);
    EXPECT_EQ(in.voiced(), c.voice);
  }

  SCOPED_TRACE("a NaN makes the level NaN: not voice, but still appended");
  Intake in(1);
  take_f32_block(in.intake, std::vector<float>{0.9f, nan});
  // Checked one by one because NaN never equals itself, so comparing whole vectors would fail.
  const std::vector<float> got = in.samples();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], 0.9f);
  EXPECT_TRUE(std::isnan(got[1]));
  EXPECT_FALSE(in.voiced());
}

TEST(SampleIntake, I16BlocksScaleBy32767AndJudgeLevel) {
  struct Case {
    std::int16_t value;
    bool voice;
  };
  // 394 / 32767 is just above 0.012, 393 / 32767 just below.
  for (const Case c : {Case{394, true}, Case{393, false}, Case{-394, true}}) {
    SCOPED_TRACE(c.value);
    Intake in(1);
    const std::vector<std::int16_t> block(480, c.value);
    take_i16_block(in.intake, block);
    // Exact equality holds because the expected value uses the same single-precision division.
    EXPECT_EQ(in.samples(), std::vector<float>(480, static_cast<float>(c.value) / 32767.0f));
    EXPECT_EQ(in.voiced(), c.voice);
  }

  Intake in(1);
  take_i16_block(in.intake, std::vector<std::int16_t>{32767, -32768});
  const std::vector<float> got = in.samples();
  EXPECT_EQ(got[0], 1.0f);
  // The negative end is not clamped: -32768 / 32767 is about -1.00003.
  EXPECT_EQ(got[1], -32768.0f / 32767.0f);
  EXPECT_LT(got[1], -1.0f);
}

TEST(SampleIntake, BlocksAccumulateInArrivalOrder) {
  Intake in(2);
  take_i16_block(in.intake, std::vector<std::int16_t>{0, 0});
  take_f32_block(in.intake, std::vector<float>{0.5f, 0.5f, 0.25f, 0.25f});
  // The 16-bit stereo pair gives one 0.0, then the two float frames give 0.5 and 0.25, so both
  // formats share one buffer.
  EXPECT_EQ(in.samples(), (std::vector<float>{0.0f, 0.5f, 0.25f}));
}

TEST(SampleIntake, VoiceMovesTheTimerForward) {
  Intake in(1);
  const auto before = Clock::now();
  take_f32_block(in.intake, std::vector<float>(160, 0.5f));
  // Not strictly greater, since two clock readings may be equal.
  EXPECT_GE(in.intake.last_voice_at->load(), before);

  const auto moved = in.intake.last_voice_at->load();
  take_f32_block(in.intake, std::vector<float>(160, 0.001f));
  EXPECT_EQ(in.intake.last_voice_at->load(), moved);
}

TEST(SilenceTest, CountsWholeMilliseconds) {
  using std::chrono::microseconds;
  struct Case {
    microseconds since_voice;
    bool silent;
  };
  const Case cases[] = {
      {microseconds(1'900'000), false}, {microseconds(2'000'000), false},
      {microseconds(2'000'999), false},  // 2000.999 ms counts as 2000
      {microseconds(2'001'000), true},  {microseconds(10'000'000), true},
  };
  const auto voice = Clock::now();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.since_voice.count());
    // The current time is passed in, so no case has to sleep. Silence needs more than 2000 whole
    // milliseconds: 2000 exactly is not enough, 2001 is.
    EXPECT_EQ(silence_elapsed(voice, voice + c.since_voice), c.silent);
  }
}

}  // namespace
}  // namespace kelvora::stt
