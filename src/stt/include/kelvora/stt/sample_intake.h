#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

#include <kelvora/stt/guarded.h>
#include <kelvora/stt/speech_state.h>

namespace kelvora::stt {

using Clock = std::chrono::steady_clock;

// The moment of the last block that counted as voice (or the set-up time).
using VoiceTimer = Guarded<Clock::time_point>;

inline constexpr float VOICE_LEVEL_THRESHOLD = 0.012f;
inline constexpr std::int64_t SILENCE_TIMEOUT_MS = 2000;
inline constexpr float kI16Scale = 32767.0f;

// What one capture stream's data callback holds: the shared sample buffer,
// the session's voice timer and the stream's channel count, fixed at build.
struct SampleIntake {
  std::shared_ptr<SampleBuffer> samples;
  std::shared_ptr<VoiceTimer> last_voice_at;
  std::uint16_t channels = 1;
};

// Data callbacks, one per sample format: down-mix the interleaved block to
// mono, move the voice timer if the block is louder than the threshold, then
// append every mono sample. The timer lock is taken (and released) before
// the samples lock.
void take_i16_block(const SampleIntake& intake, std::span<const std::int16_t> block);
void take_f32_block(const SampleIntake& intake, std::span<const float> block);

// The callbacks' loudness measure, also for tests and benchmarks.
float rms_level(std::span<const float> mono);

// True when more than SILENCE_TIMEOUT_MS whole milliseconds have passed
// since last_voice_at. The worker calls it with the timer locked, e.g.
// intake.last_voice_at->with([](auto& t) { return silence_elapsed(t, Clock::now()); }).
bool silence_elapsed(Clock::time_point last_voice_at, Clock::time_point now);

}  // namespace kelvora::stt
