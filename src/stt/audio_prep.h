#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kelvora::stt {

inline constexpr std::uint32_t TARGET_SAMPLE_RATE = 16000;
inline constexpr float TARGET_PEAK = 0.9f;
inline constexpr float MIN_PEAK = 1e-6f;

// Scales the samples so the loudest reaches TARGET_PEAK; NaNs are ignored
// when finding the peak, and near-silence (peak < MIN_PEAK) is copied as is.
std::vector<float> normalize_peak(std::span<const float> samples);

// Linear interpolation from `rate` to 16 kHz, no low-pass filter. The last
// input sample is held rather than reading past the end.
std::vector<float> resample_linear(std::span<const float> samples, std::uint32_t rate);

// Snapshot to recogniser input: normalise, then resample unless already 16 kHz.
std::vector<float> prepare_audio(std::span<const float> snapshot, std::uint32_t rate);

}  // namespace kelvora::stt
