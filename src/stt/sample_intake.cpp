#include "stt/sample_intake.h"

#include <cmath>

namespace kelvora::stt {

std::vector<float> downmix_to_mono(std::span<const float> interleaved, std::uint16_t channels) {
    const std::size_t width = channels == 0 ? 1 : channels;
    const float divisor = static_cast<float>(width);
    std::vector<float> mono;
    mono.reserve((interleaved.size() + width - 1) / width);
    // A block that is not whole frames ends in a shorter frame, still divided
    // by the full channel count.
    for (std::size_t start = 0; start < interleaved.size(); start += width) {
        const std::size_t end = std::min(start + width, interleaved.size());
        float sum = 0.0f;
        for (std::size_t k = start; k < end; ++k) {
            sum += interleaved[k];
        }
        mono.push_back(sum / divisor);
    }
    return mono;
}

float rms_level(std::span<const float> mono) {
    float sum = 0.0f;
    for (const float s : mono) {
        sum += s * s;
    }
    const float count = mono.empty() ? 1.0f : static_cast<float>(mono.size());
    return std::sqrt(sum / count);
}

namespace {

void take_float_block(const SampleIntake& intake, std::span<const float> block) {
    std::vector<float> mono = downmix_to_mono(block, intake.channels);
    // NaN compares false, so a block with a NaN never counts as voice.
    if (rms_level(mono) > VOICE_LEVEL_THRESHOLD) {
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
    take_float_block(intake, block);
}

void take_i16_block(const SampleIntake& intake, std::span<const std::int16_t> block) {
    std::vector<float> floats(block.size());
    for (std::size_t k = 0; k < block.size(); ++k) {
        floats[k] = static_cast<float>(block[k]) / I16_SCALE;
    }
    take_float_block(intake, floats);
}

bool silence_elapsed(Clock::time_point last_voice_at, Clock::time_point now) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_voice_at);
    return elapsed.count() > SILENCE_TIMEOUT_MS;
}

}  // namespace kelvora::stt
