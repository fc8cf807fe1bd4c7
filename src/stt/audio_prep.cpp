#include "stt/audio_prep.h"

#include <algorithm>
#include <cmath>

namespace kelvora::stt {

std::vector<float> normalize_peak(std::span<const float> samples) {
    float peak = 0.0f;
    for (const float s : samples) {
        if (!std::isnan(s)) {
            peak = std::max(peak, std::fabs(s));
        }
    }
    std::vector<float> out(samples.begin(), samples.end());
    if (peak < MIN_PEAK) {
        return out;
    }
    const float gain = TARGET_PEAK / peak;
    for (float& s : out) {
        s *= gain;
    }
    return out;
}

std::vector<float> resample_linear(std::span<const float> x, std::uint32_t rate) {
    const std::size_t n = x.size();
    const double ratio = static_cast<double>(TARGET_SAMPLE_RATE) / static_cast<double>(rate);
    const double length = std::round(static_cast<double>(n) * ratio);
    // A rate of 0 would ask for an endless output; it yields none instead.
    const std::size_t m = std::isfinite(length) ? static_cast<std::size_t>(length) : 0;

    std::vector<float> out(m);
    for (std::size_t j = 0; j < m; ++j) {
        const double pos = static_cast<double>(j) / ratio;
        const auto i = static_cast<std::size_t>(std::floor(pos));
        const float a = i < n ? x[i] : 0.0f;
        const float b = i + 1 < n ? x[i + 1] : a;
        const auto f = static_cast<float>(pos - static_cast<double>(i));
        out[j] = (b - a) * f + a;
    }
    return out;
}

std::vector<float> prepare_audio(std::span<const float> snapshot, std::uint32_t rate) {
    std::vector<float> normalized = normalize_peak(snapshot);
    if (rate == TARGET_SAMPLE_RATE) {
        return normalized;
    }
    return resample_linear(normalized, rate);
}

}  // namespace kelvora::stt
