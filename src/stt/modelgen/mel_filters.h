#pragma once

#include <vector>

namespace kelvora::modelgen {

inline constexpr int kMelFftBins = 201;  // 1 + 400 / 2

// The Slaney-style mel filterbank Whisper's feature extractor uses for 16 kHz
// audio and a 400-point FFT (librosa's filters.mel(sr=16000, n_fft=400,
// n_mels=n_mels)): n_mels rows of kMelFftBins weights, row after row. Each
// step is taken in the order and precision librosa takes it, so the weights
// are bit for bit the published ones.
std::vector<float> slaney_mel_filters(int n_mels);

}  // namespace kelvora::modelgen
