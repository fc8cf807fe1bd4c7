/*
 * Builds a bank of triangular mel filters as one flat weight table, one row per band. Band edges
 * are spaced evenly in mel, mapped back to Hz, then each FFT bin is weighted by its place between
 * them.
 */
#include "mel_filters.h"

#include <algorithm>
#include <cmath>

namespace kelvora::modelgen {

namespace {

constexpr double SAMPLE_RATE = 16000.0;
constexpr double N_FFT = 400.0;
constexpr double LINEAR_STEP = 200.0 / 3.0;  // Hz per mel below 1 kHz
constexpr double LOG_START_HZ = 1000.0;
constexpr double LOG_START_MEL = LOG_START_HZ / LINEAR_STEP;
// 27 mels multiply the frequency by 6.4: 1000 Hz is mel 15, so mel 42 is 6400 Hz.
const double LOG_STEP = std::log(6.4) / 27.0;

double hz_to_mel(double hz) {
  return hz < LOG_START_HZ ? hz / LINEAR_STEP : LOG_START_MEL + std::log(hz / LOG_START_HZ) / LOG_STEP;
}

double mel_to_hz(double mel) {
  return mel < LOG_START_MEL ? mel * LINEAR_STEP : LOG_START_HZ * std::exp(LOG_STEP * (mel - LOG_START_MEL));
}

}  // namespace

std::vector<float> slaney_mel_filters(int n_mels) {
  // n_mels + 2 band edges evenly spaced in mel from 0 Hz to Nyquist.
  const double top = hz_to_mel(SAMPLE_RATE / 2.0);
  std::vector<double> edges(static_cast<std::size_t>(n_mels) + 2);
  for (std::size_t i = 0; i < edges.size(); ++i) {
    edges[i] = mel_to_hz(top * static_cast<double>(i) / static_cast<double>(edges.size() - 1));
  }
  std::vector<float> weights(static_cast<std::size_t>(n_mels) * MEL_FFT_BINS);
  for (int m = 0; m < n_mels; ++m) {
    // Neighbouring bands overlap, since each one's centre is the next one's lower edge.
    const double lo = edges[m], mid = edges[m + 1], hi = edges[m + 2];
    const double area_norm = 2.0 / (hi - lo);  // Slaney: equal area per band
    for (int k = 0; k < MEL_FFT_BINS; ++k) {
      // Bins lie 40 Hz apart, so k = 25 is 1000 Hz.
      const double freq = k * SAMPLE_RATE / N_FFT;
      const double rising = (freq - lo) / (mid - lo);
      const double falling = (hi - freq) / (hi - mid);
      // Outside the band one slope is negative and clamps to 0; at mid both are 1.
      const double w = std::max(0.0, std::min(rising, falling));
      weights[static_cast<std::size_t>(m) * MEL_FFT_BINS + k] = static_cast<float>(w * area_norm);
    }
  }
  return weights;
}

}  // namespace kelvora::modelgen
