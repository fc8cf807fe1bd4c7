#include <kelvora/stt/audio_prep.h>

#include <algorithm>
#include <cmath>

namespace kelvora::stt {

float peak_level(std::span<const float> samples) {
  // Independent running maxima let the compiler use packed instructions;
  // the maximum does not depend on the order in which it is taken.
  constexpr std::size_t kLanes = 16;
  float lanes[kLanes] = {};
  std::size_t i = 0;
  for (; i + kLanes <= samples.size(); i += kLanes) {
    for (std::size_t k = 0; k < kLanes; ++k) {
      const float magnitude = std::fabs(samples[i + k]);
      // A NaN compares false and is passed over.
      lanes[k] = magnitude > lanes[k] ? magnitude : lanes[k];
    }
  }
  for (; i < samples.size(); ++i) {
    const float magnitude = std::fabs(samples[i]);
    lanes[0] = magnitude > lanes[0] ? magnitude : lanes[0];
  }
  float peak = 0.0f;
  for (const float lane : lanes) {
    peak = lane > peak ? lane : peak;
  }
  return peak;
}

namespace {

// 1 leaves near-silence untouched: x * 1.0f is x for every float, NaN included.
float peak_gain(float peak) { return peak < MIN_PEAK ? 1.0f : TARGET_PEAK / peak; }

}  // namespace

void normalize_peak_in_place(std::span<float> samples) {
  const float gain = peak_gain(peak_level(samples));
  for (float& s : samples) {
    s *= gain;
  }
}

std::vector<float> normalize_peak(std::span<const float> samples) {
  std::vector<float> out(samples.begin(), samples.end());
  normalize_peak_in_place(out);
  return out;
}

namespace {

// Linear interpolation to 16 kHz of x scaled by gain. Scaling each sample as
// it is read gives bit for bit what scaling the whole array first would, and
// spares a pass over the recording.
std::vector<float> resample_scaled(std::span<const float> x, std::uint32_t rate, float gain) {
  const std::size_t n = x.size();
  const double ratio = static_cast<double>(TARGET_SAMPLE_RATE) / static_cast<double>(rate);
  const double length = std::round(static_cast<double>(n) * ratio);
  // A rate of 0 would ask for an endless output; it yields none instead.
  const std::size_t m = std::isfinite(length) ? static_cast<std::size_t>(length) : 0;

  std::vector<float> out(m);
  // Positions are computed a block at a time so the divisions run as
  // packed instructions; each is still exactly j / ratio.
  constexpr std::size_t kBlock = 64;
  double offsets[kBlock];
  for (std::size_t k = 0; k < kBlock; ++k) offsets[k] = static_cast<double>(k);
  double pos[kBlock];
  for (std::size_t j0 = 0; j0 < m; j0 += kBlock) {
    const auto base = static_cast<double>(j0);
    for (std::size_t k = 0; k < kBlock; ++k) pos[k] = (base + offsets[k]) / ratio;
    const std::size_t count = std::min(kBlock, m - j0);
    for (std::size_t k = 0; k < count; ++k) {
      // pos is never negative, so truncation is floor.
      const auto i = static_cast<std::size_t>(pos[k]);
      const float a = i < n ? x[i] * gain : 0.0f;
      const float b = i + 1 < n ? x[i + 1] * gain : a;
      const auto f = static_cast<float>(pos[k] - static_cast<double>(i));
      out[j0 + k] = (b - a) * f + a;
    }
  }
  return out;
}

}  // namespace

std::vector<float> resample_linear(std::span<const float> x, std::uint32_t rate) {
  return resample_scaled(x, rate, 1.0f);
}

std::vector<float> prepare_audio(std::vector<float> snapshot, std::uint32_t rate) {
  if (rate == TARGET_SAMPLE_RATE) {
    normalize_peak_in_place(snapshot);
    return snapshot;
  }
  return resample_scaled(snapshot, rate, peak_gain(peak_level(snapshot)));
}

}  // namespace kelvora::stt
