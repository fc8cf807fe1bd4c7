#include <kelvora/stt/sample_intake.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kelvora::stt {

namespace {

// Each frame's values summed in order, a short last frame still divided by
// the full channel count. Converting I16 samples as they are read gives the
// same floats as converting the whole block first, without a second array.
template <typename Sample, typename ToFloat>
std::vector<float> downmix(std::span<const Sample> block, std::uint16_t channels, ToFloat to_float) {
  const std::size_t width = channels == 0 ? 1 : channels;
  const float divisor = static_cast<float>(width);
  std::vector<float> mono((block.size() + width - 1) / width);
  for (std::size_t frame = 0, start = 0; start < block.size(); ++frame, start += width) {
    const std::size_t end = std::min(start + width, block.size());
    float sum = 0.0f;
    for (std::size_t k = start; k < end; ++k) {
      sum += to_float(block[k]);
    }
    mono[frame] = sum / divisor;
  }
  return mono;
}

float as_float(float s) { return s; }
float i16_as_float(std::int16_t s) { return static_cast<float>(s) / kI16Scale; }

void take_mono(const SampleIntake& intake, const std::vector<float>& mono) {
  // NaN compares false, so a block with a NaN never counts as voice.
  if (rms_level(mono) > VOICE_LEVEL_THRESHOLD) {
    const auto now = Clock::now();
    intake.last_voice_at->store(now);
  }
  // Every block is kept, quiet or not, so pauses stay in the recording.
  intake.samples->with([&](std::vector<float>& samples) { samples.insert(samples.end(), mono.begin(), mono.end()); });
}

}  // namespace

float rms_level(std::span<const float> mono) {
  float sum = 0.0f;
  for (const float s : mono) {
    sum += s * s;
  }
  const float count = mono.empty() ? 1.0f : static_cast<float>(mono.size());
  return std::sqrt(sum / count);
}

void take_f32_block(const SampleIntake& intake, std::span<const float> block) {
  take_mono(intake, downmix(block, intake.channels, as_float));
}

void take_i16_block(const SampleIntake& intake, std::span<const std::int16_t> block) {
  take_mono(intake, downmix(block, intake.channels, i16_as_float));
}

bool silence_elapsed(Clock::time_point last_voice_at, Clock::time_point now) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_voice_at);
  return elapsed.count() > SILENCE_TIMEOUT_MS;
}

}  // namespace kelvora::stt
