#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kelvora::stt {

inline constexpr std::uint32_t TARGET_SAMPLE_RATE = 16000;
inline constexpr float TARGET_PEAK = 0.9f;
inline constexpr float MIN_PEAK = 1e-6f;

// Largest absolute sample value, NaNs passed over (0 for no samples).
float peak_level(std::span<const float> samples);

// Scales the samples so the loudest reaches TARGET_PEAK; near-silence
// (peak < MIN_PEAK) is left as it is.
void normalize_peak_in_place(std::span<float> samples);
std::vector<float> normalize_peak(std::span<const float> samples);

// Linear interpolation from `rate` to 16 kHz, no low-pass filter. The last
// input sample is held rather than reading past the end.
std::vector<float> resample_linear(std::span<const float> samples, std::uint32_t rate);

// Snapshot to recogniser input: normalise, then resample unless already
// 16 kHz. The snapshot is normalised in place to spare a copy.
std::vector<float> prepare_audio(std::vector<float> snapshot, std::uint32_t rate);

}  // namespace kelvora::stt
