// The audio layer over RtAudio 5.2. RtAudio's sharp edges handled here:
// - it reports device 0 as the default even with no devices at all;
// - it throws (and, once an error callback is installed, sometimes calls the
//   callback instead of throwing), so every call is turned into an error value;
// - its error callback carries no user data, so errors are routed to the
//   stream they belong to through the thread they are raised on;
// - a buffer size of 0 ("smallest possible") makes its PulseAudio back end
//   deliver empty blocks in a busy loop, so a fixed default is used;
// - after the audio server dies it reports the same read error on every
//   block while handing out stale data: the first error ends delivery.

#include <RtAudio.h>

#include <memory>
#include <mutex>
#include <vector>

#include <kelvora/audio/audio_input.h>
#include "block_delivery.h"
#include "hosts.h"
#include "rtaudio_mapping.h"

namespace kelvora::audio {

void silence_audio_library_noise();  // quiet_audio_libs.cpp

namespace {

using rtaudio::Step;

// About 10 ms at 48 kHz: small enough for a prompt level judgement per block,
// large enough to keep the per-block overhead negligible.
constexpr unsigned kDefaultBufferFrames = 512;

// RtAudio callback return value that stops the stream without draining.
constexpr int kAbortStream = 2;

struct Backend {
  std::unique_ptr<RtAudio> rt;
  unsigned device = 0;
};

struct StreamCore {
  StreamCore(DataCallback data, ErrorCallback on_error, unsigned channels)
      : data(std::move(data)), gate(std::move(on_error)), channels(channels) {}
  DataCallback data;
  DeliveryGate gate;
  unsigned channels;
};

// Where an RtAudio error raised on this thread belongs: a synchronous call
// in progress on the caller's thread, or the stream whose blocks this
// (delivery) thread carries.
thread_local std::optional<Error>* tls_call_error = nullptr;
thread_local Step tls_call_step = Step::kRun;
thread_local StreamCore* tls_delivering = nullptr;

// Errors raised on a thread that never delivered a block (a back end's
// helper thread, or a read that fails before the first block) go to the
// stream started last.
std::mutex g_last_started_mutex;
std::weak_ptr<StreamCore> g_last_started;

void on_rtaudio_error(RtAudioError::Type type, const std::string& text) {
  if (type == RtAudioError::DEBUG_WARNING) return;
  if (tls_call_error) {
    // A warning during a call does not make the call fail (RtAudio would
    // not have thrown for it either).
    if (type != RtAudioError::WARNING && !*tls_call_error)
      *tls_call_error = rtaudio::to_error(type, text, tls_call_step);
    return;
  }
  auto error = rtaudio::to_error(type, text, Step::kRun);
  if (tls_delivering) {
    tls_delivering->gate.fail(error);
    return;
  }
  std::shared_ptr<StreamCore> core;
  {
    std::lock_guard lock(g_last_started_mutex);
    core = g_last_started.lock();
  }
  if (core) core->gate.fail(error);
}

int on_rtaudio_block(void* /*output*/, void* input, unsigned frames, double /*time*/, RtAudioStreamStatus /*status*/,
                     void* user) {
  auto* core = static_cast<StreamCore*>(user);
  tls_delivering = core;
  // After an error the buffer holds stale data; stopping the stream here
  // also ends RtAudio's retry loop, which would otherwise spin a core.
  if (!core->gate.open()) return kAbortStream;
  if (input == nullptr) return 0;
  const std::size_t count = std::size_t{frames} * core->channels;
  deliver_block(core->data, input, count);
  return 0;
}

// Runs one RtAudio call on this thread and returns what it raised, whether
// thrown or reported through the error callback.
template <typename Fn>
std::optional<Error> call(Step step, Fn&& fn) {
  std::optional<Error> raised;
  tls_call_error = &raised;
  tls_call_step = step;
  try {
    fn();
  } catch (const RtAudioError& e) {
    if (!raised) raised = rtaudio::to_error(e.getType(), e.getMessage(), step);
  } catch (const std::exception& e) {
    if (!raised) raised = Error{ErrorKind::kBackendSpecific, e.what()};
  }
  tls_call_error = nullptr;
  return raised;
}

Result<InputConfig> read_default_config(Backend& backend) {
  RtAudio::DeviceInfo info;
  if (auto error = call(Step::kConfigure, [&] { info = backend.rt->getDeviceInfo(backend.device); }))
    return *std::move(error);
  if (!info.probed) return Error{ErrorKind::kDeviceNotAvailable, {}};
  const auto format = rtaudio::default_sample_format(info.nativeFormats);
  const auto rate = rtaudio::default_sample_rate(info.preferredSampleRate, info.sampleRates);
  if (info.inputChannels == 0 || !format || rate == 0) return Error{ErrorKind::kStreamTypeNotSupported, {}};
  InputConfig config;
  config.channels = static_cast<std::uint16_t>(std::min(info.inputChannels, 65535u));
  config.sample_rate = rate;
  config.format = *format;
  return config;
}

Result<Stream> build_stream(const std::shared_ptr<Backend>& backend, const InputConfig& config, DataCallback data,
                            ErrorCallback on_error) {
  const RtAudioFormat format = std::holds_alternative<I16DataCallback>(data) ? RTAUDIO_SINT16 : RTAUDIO_FLOAT32;
  auto core = std::make_shared<StreamCore>(std::move(data), std::move(on_error), config.channels);
  RtAudio::StreamParameters input;
  input.deviceId = backend->device;
  input.nChannels = config.channels;
  unsigned frames = kDefaultBufferFrames;
  RtAudio::StreamOptions options;
  options.streamName = "Kelvora";
  auto error = call(Step::kBuild, [&] {
    backend->rt->openStream(nullptr, &input, format, config.sample_rate, &frames, &on_rtaudio_block, core.get(),
                            &options, &on_rtaudio_error);
  });
  if (error) {
    call(Step::kRun, [&] {
      if (backend->rt->isStreamOpen()) backend->rt->closeStream();
    });
    return *std::move(error);
  }
  Stream::Ops ops;
  ops.play = [backend, core]() -> std::optional<Error> {
    {
      std::lock_guard lock(g_last_started_mutex);
      g_last_started = core;
    }
    return call(Step::kRun, [&] { backend->rt->startStream(); });
  };
  // closeStream joins RtAudio's delivery thread, so no callback runs after it.
  ops.close = [backend, core] {
    call(Step::kRun, [&] {
      if (backend->rt->isStreamOpen()) backend->rt->closeStream();
    });
  };
  return Stream(std::move(ops));
}

bool has_input(RtAudio& rt, unsigned device) {
  const auto info = rt.getDeviceInfo(device);
  return info.probed && info.inputChannels > 0;
}

// RtAudio's own choice of service (the first compiled API that has devices),
// made one API at a time so its probing warnings stay off standard error.
std::optional<Device> find_default_input_device() {
  std::vector<RtAudio::Api> apis;
  RtAudio::getCompiledApi(apis);
  for (auto api : apis) {
    auto backend = std::make_shared<Backend>();
    std::optional<Device> found;
    call(Step::kConfigure, [&] {
      backend->rt = std::make_unique<RtAudio>(api);
      backend->rt->showWarnings(false);
      const unsigned count = backend->rt->getDeviceCount();
      // With no devices RtAudio still names device 0 the default.
      if (count == 0) return;
      backend->device = backend->rt->getDefaultInputDevice();
      if (backend->device >= count || !has_input(*backend->rt, backend->device)) {
        // The "default" may be an output-only device; any device
        // with inputs will do, and without one this API has no
        // microphone at all.
        backend->device = count;
        for (unsigned id = 0; id < count && backend->device == count; ++id) {
          if (has_input(*backend->rt, id)) backend->device = id;
        }
        if (backend->device == count) return;
      }
      Device device;
      device.default_input_config = [backend] { return read_default_config(*backend); };
      device.build_input_stream = [backend](const InputConfig& config, DataCallback data, ErrorCallback on_error) {
        return build_stream(backend, config, std::move(data), std::move(on_error));
      };
      found = std::move(device);
    });
    if (found) return found;
  }
  return std::nullopt;
}

}  // namespace

Host rtaudio_host() {
  static std::once_flag quiet;
  std::call_once(quiet, silence_audio_library_noise);
  return Host{"RtAudio", find_default_input_device};
}

}  // namespace kelvora::audio
