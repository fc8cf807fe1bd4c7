/*
 * Fixes the results of peak normalisation, linear resampling to 16 kHz and the two combined. Most
 * checks compare floats for exact equality, so even a reordered multiplication or a step moved
 * from single to double precision can fail them.
 */
#include <kelvora/stt/audio_prep.h>

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace kelvora::stt {
namespace {

// A sine rather than a straight line, so that neighbouring samples differ by varying amounts and a
// wrong index shows.
std::vector<float> ramp(std::size_t n) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = std::sin(static_cast<float>(i) * 0.37f) * 0.5f;
  return x;
}

TEST(NormalizePeak, ScalesTheLoudestSampleToNinetyPercent) {
  const std::vector<float> x{0.1f, -0.3f, 0.2f};
  const float gain = 0.9f / 0.3f;
  const std::vector<float> y = normalize_peak(x);
  ASSERT_EQ(y.size(), 3u);
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_EQ(y[i], x[i] * gain);
  EXPECT_NEAR(y[1], -0.9f, 1e-6f);

  // Louder recordings are attenuated, with no clamping anywhere.
  EXPECT_EQ(normalize_peak(std::vector<float>{2.0f, -1.0f}), (std::vector<float>{0.9f, -0.45f}));
}

TEST(NormalizePeak, LeavesDigitalSilenceAndSkipsNaN) {
  // The peak of 9e-7 would call for a gain of a million and blow noise up to full level.
  const std::vector<float> silence{0.0f, 5e-7f, -9e-7f};
  EXPECT_EQ(normalize_peak(silence), silence);
  EXPECT_TRUE(normalize_peak(std::vector<float>{}).empty());

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> y = normalize_peak(std::vector<float>{nan, 0.45f});
  EXPECT_TRUE(std::isnan(y[0]));
  EXPECT_EQ(y[1], 0.45f * (0.9f / 0.45f));
}

TEST(ResampleLinear, OutputLengthRoundsHalfAwayFromZero) {
  struct Case {
    std::size_t n;
    std::uint32_t rate;
    std::size_t m;
  };
  // The length is n * 16000 / rate, rounded: 10 at 48000 gives 3.33, so 3; 5 gives 1.67, so 2; 1
  // gives 0.33, so none.
  const Case cases[] = {
      {30, 48000, 10}, {10, 48000, 3},        {5, 48000, 2}, {1, 48000, 0},
      {7, 8000, 14},   {44100, 44100, 16000}, {3, 32000, 2},  // 1.5 rounds up
      {4, 0, 0},  // an unusable rate gives no output instead of an endless one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " samples at " << c.rate);
    EXPECT_EQ(resample_linear(ramp(c.n), c.rate).size(), c.m);
  }
}

TEST(ResampleLinear, From48kPicksEveryThirdSample) {
  const std::vector<float> x = ramp(300);
  const std::vector<float> y = resample_linear(x, 48000);
  ASSERT_EQ(y.size(), 100u);
  for (std::size_t j = 0; j < y.size(); ++j) EXPECT_EQ(y[j], x[3 * j]) << j;
}

TEST(ResampleLinear, From8kInterpolatesMidwayAndHoldsTheLastSample) {
  const std::vector<float> x = ramp(50);
  const std::vector<float> y = resample_linear(x, 8000);
  ASSERT_EQ(y.size(), 100u);
  for (std::size_t j = 0; j < x.size(); ++j) {
    EXPECT_EQ(y[2 * j], x[j]);
    if (j + 1 < x.size()) {
      EXPECT_EQ(y[2 * j + 1], (x[j + 1] - x[j]) * 0.5f + x[j]) << j;
    }
  }
  // Output 99 falls at 49.5, past the last input index 49, so it repeats that sample.
  EXPECT_EQ(y.back(), x.back());
}

TEST(ResampleLinear, FollowsTheSinglePrecisionStepsAt44k1) {
  const std::vector<float> x = ramp(441);
  const std::vector<float> y = resample_linear(x, 44100);
  const double ratio = 16000.0 / 44100.0;
  ASSERT_EQ(y.size(), 160u);
  for (std::size_t j = 0; j < y.size(); ++j) {
    // The position stays in double and only its fraction is narrowed: output 1 falls at 2.75625,
    // between samples 2 and 3, with f = 0.75625.
    const double pos = static_cast<double>(j) / ratio;
    const auto i = static_cast<std::size_t>(std::floor(pos));
    const float a = x[i];
    const float b = i + 1 < x.size() ? x[i + 1] : a;
    const auto f = static_cast<float>(pos - static_cast<double>(i));
    EXPECT_EQ(y[j], (b - a) * f + a) << j;
  }
}

TEST(PrepareAudio, At16kIsTheNormalisedSnapshot) {
  const std::vector<float> x = ramp(1000);
  EXPECT_EQ(prepare_audio(x, 16000), normalize_peak(x));
  // Normalising comes first, since resampling can skip the loudest sample and so change the peak.
  EXPECT_EQ(prepare_audio(x, 48000), resample_linear(normalize_peak(x), 48000));
}

}  // namespace
}  // namespace kelvora::stt
