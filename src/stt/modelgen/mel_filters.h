#pragma once

#include <vector>

namespace kelvora::modelgen {

inline constexpr int kMelFftBins = 201;  // 1 + 400 / 2

// The Slaney-style mel filterbank whisper uses for 16 kHz audio and a
// 400-point FFT: n_mels rows of kMelFftBins weights, row after row.
std::vector<float> slaney_mel_filters(int n_mels);

}  // namespace kelvora::modelgen
