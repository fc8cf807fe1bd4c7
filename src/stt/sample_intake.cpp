#include "stt/sample_intake.h"

#include <algorithm>
#include <cmath>

namespace kelvora::stt {

namespace {

// One pass per block: each frame's values summed in order (a short last
// frame still divided by the full channel count), and the squares of the
// mono samples summed in order alongside. Converting I16 samples as they are
// read gives the same floats as converting the block first.
template <typename Sample, typename ToFloat>
void take_block(const SampleIntake& intake, std::span<const Sample> block, ToFloat to_float) {
    const std::size_t width = intake.channels == 0 ? 1 : intake.channels;
    const float divisor = static_cast<float>(width);
    std::vector<float> mono((block.size() + width - 1) / width);
    float sum_of_squares = 0.0f;
    for (std::size_t frame = 0, start = 0; start < block.size(); ++frame, start += width) {
        const std::size_t end = std::min(start + width, block.size());
        float sum = 0.0f;
        for (std::size_t k = start; k < end; ++k) {
            sum += to_float(block[k]);
        }
        const float value = sum / divisor;
        mono[frame] = value;
        sum_of_squares += value * value;
    }
    const float count = mono.empty() ? 1.0f : static_cast<float>(mono.size());
    const float level = std::sqrt(sum_of_squares / count);

    // NaN compares false, so a block with a NaN never counts as voice.
    if (level > VOICE_LEVEL_THRESHOLD) {
        const auto now = Clock::now();
        intake.last_voice_at->store(now);
    }
    // Every block is kept, quiet or not, so pauses stay in the recording.
    intake.samples->with([&](std::vector<float>& samples) {
        samples.insert(samples.end(), mono.begin(), mono.end());
    });
}

}  // namespace

void take_f32_block(const SampleIntake& intake, std::span<const float> block) {
    take_block(intake, block, [](float s) { return s; });
}

void take_i16_block(const SampleIntake& intake, std::span<const std::int16_t> block) {
    take_block(intake, block, [](std::int16_t s) { return static_cast<float>(s) / I16_SCALE; });
}

bool silence_elapsed(Clock::time_point last_voice_at, Clock::time_point now) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_voice_at);
    return elapsed.count() > SILENCE_TIMEOUT_MS;
}

}  // namespace kelvora::stt
