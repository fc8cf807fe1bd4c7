#pragma once

// The audio input layer: the default input device of the system's audio
// service, its default configuration, and I16/F32 capture streams with a data
// and an error callback. Backends (RtAudio or WASAPI in the app, a scripted
// device in tests) fill in the same small structs of functions; nothing here
// knows which one is behind them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <kelvora/common/result.h>

namespace kelvora::audio {

// Sample formats by the names the layer reports them under.
enum class SampleFormat { kI8, kI16, kI24, kI32, kI64, kU8, kU16, kU32, kU64, kF32, kF64 };

std::string_view format_name(SampleFormat format);

// A device's default input configuration.
struct InputConfig {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 48000;
  SampleFormat format = SampleFormat::kF32;
};

enum class ErrorKind {
  kDeviceNotAvailable,
  kStreamTypeNotSupported,
  kStreamConfigNotSupported,
  kInvalidArgument,
  kStreamIdOverflow,
  kBackendSpecific,
};

// A failure of the audio layer. `detail` is the back end's own description
// and is only part of the text for kBackendSpecific.
struct Error {
  ErrorKind kind = ErrorKind::kBackendSpecific;
  std::string detail;

  std::string text() const;
};

template <typename T>
using Result = kelvora::Result<T, Error>;

// One block of interleaved samples, in the type the stream was built for.
using I16DataCallback = std::function<void(std::span<const std::int16_t>)>;
using F32DataCallback = std::function<void(std::span<const float>)>;
using DataCallback = std::variant<I16DataCallback, F32DataCallback>;

// Called on the first run-time stream error, at most once per stream: the
// layer treats that error as the end of delivery, so no block follows it.
using ErrorCallback = std::function<void(const Error&)>;

// A built capture stream. Closing stops delivery and returns only after any
// callback in progress has finished; no callback runs afterwards. Dropping
// the stream closes it.
class Stream {
 public:
  struct Ops {
    std::function<std::optional<Error>()> play;
    std::function<void()> close;
  };

  Stream() = default;
  explicit Stream(Ops ops) : ops_(std::move(ops)) {}
  Stream(Stream&& other) noexcept : ops_(std::exchange(other.ops_, {})) {}
  Stream& operator=(Stream&& other) noexcept;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() { close(); }

  // Starts delivery; an error means the stream does not play.
  std::optional<Error> play();
  // Idempotent.
  void close() noexcept;

 private:
  Ops ops_;
};

// The default input device of a host. Its functions run on the caller's
// thread; callbacks run on the back end's delivery thread.
struct Device {
  std::function<Result<InputConfig>()> default_input_config;
  // Builds a stream with exactly the config's channel count and rate, the
  // layer's default buffer size and the callback's sample type.
  std::function<Result<Stream>(const InputConfig&, DataCallback, ErrorCallback)> build_input_stream;
};

// An audio service. `name` is the library's short name for messages.
struct Host {
  std::string name;
  std::function<std::optional<Device>()> default_input_device;
};

// The system's audio service: RtAudio on Linux, WASAPI on Windows (see
// hosts.h).
Host default_host();

// Shared by back ends: lets blocks through until the first stream error,
// reports that error once and then refuses every later block.
class DeliveryGate {
 public:
  explicit DeliveryGate(ErrorCallback on_error) : on_error_(std::move(on_error)) {}

  bool open() const { return !ended_.load(std::memory_order_acquire); }
  // True for the error that ended delivery, false for every later one.
  bool fail(const Error& error);

 private:
  ErrorCallback on_error_;
  std::atomic<bool> ended_{false};
};

}  // namespace kelvora::audio
