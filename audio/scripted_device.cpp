/*
 * Plays a prepared script through the same device and stream functions a real back end fills in,
 * and counts what happens in a shared record. The host shares one constant script among its
 * devices and streams. Each started stream walks the blocks on its own thread, passing them and
 * any scripted error through the gate. Closing sets a flag under the mutex, wakes that thread and
 * joins it, so no callback runs afterwards.
 */
#include <kelvora/audio/scripted_device.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kelvora::audio::scripted {
namespace {

struct ScriptedStream {
  ScriptedStream(std::shared_ptr<const Script> script, std::shared_ptr<Record> record, DataCallback data,
                 ErrorCallback on_error)
      : script(std::move(script)), record(std::move(record)), data(std::move(data)), gate(std::move(on_error)) {}

  // Constant, so the delivery thread reads it without the mutex.
  std::shared_ptr<const Script> script;
  std::shared_ptr<Record> record;
  DataCallback data;
  DeliveryGate gate;
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::thread delivery;

  // Waits until `deadline` unless the stream is closed first.
  bool wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex);
    // The predicate yields the stop flag, so the result is true only when the deadline passed with
    // the stream still open. A close made before the wait ends it at once.
    return !wake.wait_until(lock, deadline, [&] { return stopping; });
  }

  void deliver(const Samples& samples) {
    if (!gate.open()) return;
    std::visit(
        [&](const auto& callback) {
          using Callback = std::decay_t<decltype(callback)>;
          if constexpr (std::is_same_v<Callback, I16DataCallback>) {
            // A block of the other sample type reaches no callback, yet still counts as delivered.
            if (auto* block = std::get_if<std::vector<std::int16_t>>(&samples)) callback(*block);
          } else {
            if (auto* block = std::get_if<std::vector<float>>(&samples)) callback(*block);
          }
        },
        data);
    ++record->blocks_delivered;
  }

  void run() {
    std::size_t delivered = 0;
    const auto& failure = script->runtime_error;
    // Each delay counts from the previous block's due time, so a late
    // wake-up delays one block and the pace does not drift.
    auto due = std::chrono::steady_clock::now();
    for (const auto& block : script->blocks) {
      // With `after_blocks` 3, the error comes after blocks 0 to 2 and before the wait for block
      // 3.
      if (failure && delivered == failure->after_blocks) raise(*failure);
      due += block.delay;
      if (!wait_until(due)) return;
      deliver(block.samples);
      // Counts blocks the gate refused too, so the comparison above matches at most once.
      ++delivered;
    }
    // Covers an error due after the last block, such as 10 in a script of 10. A larger number is
    // never raised.
    if (failure && delivered == failure->after_blocks) raise(*failure);
  }

  void raise(const RuntimeError& failure) {
    for (int i = 0; i < failure.repeats; ++i) {
      ++record->errors_raised;
      // The gate passes on only the first repeat; the record counts them all.
      gate.fail(failure.error);
    }
  }

  std::optional<Error> play() {
    ++record->plays;
    if (script->play_error) return script->play_error;
    // The thread uses a bare pointer to this object, so close() must join it before the object
    // goes.
    delivery = std::thread([this] { run(); });
    return std::nullopt;
  }

  void close() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    // A stream that never started has no thread to join.
    if (delivery.joinable()) delivery.join();
    ++record->closes;
    --record->live_streams;
  }
};

Result<Stream> build(const std::shared_ptr<const Script>& script, const std::shared_ptr<Record>& record,
                     DataCallback data, ErrorCallback on_error) {
  // A scripted build failure comes before the counters, so it leaves no live stream behind.
  if (script->build_error) return *script->build_error;
  auto stream = std::make_shared<ScriptedStream>(script, record, std::move(data), std::move(on_error));
  ++record->streams_built;
  const int live = ++record->live_streams;
  int max = record->max_live_streams.load();
  // Raises the maximum without a lock. A failed exchange reloads `max`: if live is 2 and another
  // thread has just stored 3, the loop ends and 3 stays.
  while (live > max && !record->max_live_streams.compare_exchange_weak(max, live)) {
  }
  Stream::Ops ops;
  ops.play = [stream] { return stream->play(); };
  ops.close = [stream] { stream->close(); };
  return Stream(std::move(ops));
}

}  // namespace

Host make_host(Script script, std::shared_ptr<Record> record) {
  auto shared = std::make_shared<const Script>(std::move(script));
  Host host;
  host.name = "scripted";
  host.default_input_device = [shared, record]() -> std::optional<Device> {
    if (!shared->has_device) return std::nullopt;
    ++record->devices_opened;
    Device device;
    device.default_input_config = [shared]() -> Result<InputConfig> {
      if (shared->config_error) return *shared->config_error;
      return shared->config;
    };
    // The requested configuration is ignored; the blocks come as scripted.
    device.build_input_stream = [shared, record](const InputConfig&, DataCallback data, ErrorCallback on_error) {
      return build(shared, record, std::move(data), std::move(on_error));
    };
    return device;
  };
  return host;
}

std::vector<Block> paced(const Samples& samples, int count, std::chrono::milliseconds pace) {
  // The first block waits too: 10 blocks at 1 ms are due from 1 ms to 10 ms after the start.
  return std::vector<Block>(static_cast<std::size_t>(count), Block{pace, samples});
}

Samples constant_f32(std::size_t frames, std::uint16_t channels, float value) {
  // Interleaved size: 64 frames of 2 channels make 128 samples.
  return std::vector<float>(frames * channels, value);
}

Samples constant_i16(std::size_t frames, std::uint16_t channels, std::int16_t value) {
  return std::vector<std::int16_t>(frames * channels, value);
}

}  // namespace kelvora::audio::scripted
