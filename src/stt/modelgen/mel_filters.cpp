/*
 * Builds a bank of triangular mel filters as one flat table, a row of FFT-bin weights per band.
 * Band edges are spaced evenly in mel and converted back to Hz, then each bin is weighted by its
 * place between its band's three edges. hz_to_mel and mel_to_hz must stay inverses, or the last
 * edge misses Nyquist.
 */
#include "mel_filters.h"

#include <algorithm>
#include <cmath>

namespace kelvora::modelgen {

namespace {

constexpr double kSampleRate = 16000.0;
constexpr double kNFft = 400.0;
constexpr double kLinearStep = 200.0 / 3.0;  // Hz per mel below 1 kHz
constexpr double kLogStartHz = 1000.0;
constexpr double kLogStartMel = kLogStartHz / kLinearStep;
// Above 1 kHz, which is mel 15, each 27 mels multiply the frequency by 6.4, so mel 42 is 6400 Hz.
const double kLogStep = std::log(6.4) / 27.0;

double hz_to_mel(double hz) {
  return hz < kLogStartHz ? hz / kLinearStep : kLogStartMel + std::log(hz / kLogStartHz) / kLogStep;
}

double mel_to_hz(double mel) {
  return mel < kLogStartMel ? mel * kLinearStep : kLogStartHz * std::exp(kLogStep * (mel - kLogStartMel));
}

}  // namespace

std::vector<float> slaney_mel_filters(int n_mels) {
  // n_mels + 2 band edges evenly spaced in mel from 0 Hz to Nyquist.
  const double top = hz_to_mel(kSampleRate / 2.0);
  std::vector<double> edges(static_cast<std::size_t>(n_mels) + 2);
  for (std::size_t i = 0; i < edges.size(); ++i) {
    edges[i] = mel_to_hz(top * static_cast<double>(i) / static_cast<double>(edges.size() - 1));
  }
  std::vector<float> weights(static_cast<std::size_t>(n_mels) * kMelFftBins);
  for (int m = 0; m < n_mels; ++m) {
    const double lo = edges[m], mid = edges[m + 1], hi = edges[m + 2];
    const double area_norm = 2.0 / (hi - lo);  // Slaney: equal area per band
    for (int k = 0; k < kMelFftBins; ++k) {
      const double freq = k * kSampleRate / kNFft;
      const double rising = (freq - lo) / (mid - lo);
      const double falling = (hi - freq) / (hi - mid);
      // The lower slope forms the triangle: 1 at mid, 0 at lo and hi, and negative outside, hence
      // the clamp.
      const double w = std::max(0.0, std::min(rising, falling));
      weights[static_cast<std::size_t>(m) * kMelFftBins + k] = static_cast<float>(w * area_norm);
    }
  }
  return weights;
}

}  // namespace kelvora::modelgen
