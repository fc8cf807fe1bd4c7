#include "mel_filters.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace kelvora::modelgen {

namespace {

constexpr double kSampleRate = 16000.0;
constexpr int kNFft = 400;
constexpr double kLinearStep = 200.0 / 3.0;  // Hz per mel below 1 kHz
constexpr double kLogStartHz = 1000.0;
constexpr double kLogStartMel = kLogStartHz / kLinearStep;
// Above 1 kHz, which is mel 15, each 27 mels multiply the frequency by 6.4, so mel 42 is 6400 Hz.
const double kLogStep = std::log(6.4) / 27.0;

double hz_to_mel(double hz) {
  return hz < kLogStartHz ? hz / kLinearStep : kLogStartMel + std::log(hz / kLogStartHz) / kLogStep;
}

double mel_to_hz(double mel) {
  return mel < kLogStartMel ? kLinearStep * mel : kLogStartHz * std::exp(kLogStep * (mel - kLogStartMel));
}

}  // namespace

std::vector<float> slaney_mel_filters(int n_mels) {
  // numpy's rfftfreq: bin k at k * (1 / (n * d)), d = 1 / rate.
  const double bin_hz = 1.0 / (kNFft * (1.0 / kSampleRate));
  // n_mels + 2 band edges evenly spaced in mel from 0 Hz to Nyquist, as
  // numpy's linspace spaces them (i * step, the last one exactly the top).
  const std::size_t n_edges = static_cast<std::size_t>(n_mels) + 2;
  const double top = hz_to_mel(kSampleRate / 2.0);
  const double step = top / static_cast<double>(n_edges - 1);
  std::vector<double> edges(n_edges);
  for (std::size_t i = 0; i < n_edges; ++i) {
    edges[i] = mel_to_hz(i + 1 == n_edges ? top : static_cast<double>(i) * step);
  }
  std::vector<float> weights(static_cast<std::size_t>(n_mels) * kMelFftBins);
  for (int m = 0; m < n_mels; ++m) {
    const double lo = edges[m], mid = edges[m + 1], hi = edges[m + 2];
    const double area_norm = 2.0 / (hi - lo);  // Slaney: equal area per band
    for (int k = 0; k < kMelFftBins; ++k) {
      const double freq = k * bin_hz;
      const double rising = -(lo - freq) / (mid - lo);
      const double falling = (hi - freq) / (hi - mid);
      // numpy's maximum keeps the second operand on a tie, so a band's lower
      // edge gives -0.0; the triangle is stored in single precision before
      // it is scaled.
      const double triangle = std::min(rising, falling);
      const float w = static_cast<float>(0.0 > triangle ? 0.0 : triangle);
      weights[static_cast<std::size_t>(m) * kMelFftBins + k] = static_cast<float>(w * area_norm);
    }
  }
  return weights;
}

}  // namespace kelvora::modelgen
