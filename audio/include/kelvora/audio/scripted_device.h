#pragma once

// A scripted audio host for tests: one input device that reports a given
// configuration, delivers given blocks at a given pace on a delivery thread
// of its own, and can fail at any step. Built only into tests.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <kelvora/audio/audio_input.h>

namespace kelvora::audio::scripted {

using Samples = std::variant<std::vector<std::int16_t>, std::vector<float>>;

struct Block {
  std::chrono::milliseconds delay{0};  // after the previous block was due
  Samples samples;
};

// A run-time stream error, raised after `after_blocks` blocks. Like RtAudio
// after a server crash, it is reported `repeats` times and the device keeps
// trying to deliver the remaining blocks.
struct RuntimeError {
  std::size_t after_blocks = 0;
  Error error;
  int repeats = 1;
};

struct Script {
  bool has_device = true;
  std::optional<Error> config_error;
  InputConfig config;
  std::optional<Error> build_error;
  std::optional<Error> play_error;
  std::vector<Block> blocks;
  std::optional<RuntimeError> runtime_error;
};

// What the host saw, for assertions.
struct Record {
  std::atomic<int> devices_opened{0};
  std::atomic<int> streams_built{0};
  std::atomic<int> plays{0};
  std::atomic<int> closes{0};
  std::atomic<int> live_streams{0};
  std::atomic<int> max_live_streams{0};
  std::atomic<int> blocks_delivered{0};
  std::atomic<int> errors_raised{0};
};

Host make_host(Script script, std::shared_ptr<Record> record);

// `count` copies of `samples`, one every `pace`.
std::vector<Block> paced(const Samples& samples, int count, std::chrono::milliseconds pace);

// Blocks of `frames` frames of a constant value on every channel.
Samples constant_f32(std::size_t frames, std::uint16_t channels, float value);
Samples constant_i16(std::size_t frames, std::uint16_t channels, std::int16_t value);

}  // namespace kelvora::audio::scripted
