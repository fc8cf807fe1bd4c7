// The audio layer over Windows Core Audio (WASAPI), shared mode: the default
// capture endpoint, its mix format as the default configuration, and an
// event-driven capture stream whose blocks a thread of ours delivers.
// - The audio engine converts to the stream's sample type (16-bit integers or
//   32-bit floats, by the data callback) and to the asked channel count and
//   rate, so any configuration the mix format allows can be built.
// - A packet flagged silent carries no data: it is delivered as zeros.
// - The first failing call on the delivery thread ends delivery, as in the
//   Linux host; an unplugged device reports itself as no longer available.
#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>

#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "block_delivery.h"
#include "hosts.h"

namespace kelvora::audio {

namespace {

// An owned COM interface pointer.
template <typename T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  Com(Com&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Com& operator=(Com&& other) noexcept {
    if (this != &other) {
      if (p_) p_->Release();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ~Com() {
    if (p_) p_->Release();
  }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  T** out() { return &p_; }
  void** out_void() { return reinterpret_cast<void**>(&p_); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

struct CoTaskFree {
  void operator()(void* p) const { CoTaskMemFree(p); }
};

struct HandleClose {
  void operator()(HANDLE h) const {
    if (h) CloseHandle(h);
  }
};
using Event = std::unique_ptr<void, HandleClose>;

// The multithreaded apartment, joined once per thread that talks to the
// audio engine and never left, so objects made on it stay usable.
void join_com() {
  thread_local const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  (void)joined;
}

Error wasapi_error(HRESULT hr) {
  if (hr == AUDCLNT_E_DEVICE_INVALIDATED || hr == static_cast<HRESULT>(0x80070490) /* E_NOTFOUND */)
    return Error{ErrorKind::kDeviceNotAvailable, {}};
  if (hr == AUDCLNT_E_UNSUPPORTED_FORMAT) return Error{ErrorKind::kStreamConfigNotSupported, {}};
  char text[64];
  std::snprintf(text, sizeof text, "WASAPI error 0x%08lX", static_cast<unsigned long>(hr));
  return Error{ErrorKind::kBackendSpecific, text};
}

Result<Com<IAudioClient>> activate(IMMDevice& device) {
  join_com();
  Com<IAudioClient> client;
  const HRESULT hr = device.Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.out_void());
  if (FAILED(hr)) return wasapi_error(hr);
  return client;
}

std::optional<SampleFormat> format_of(const WAVEFORMATEX& format) {
  WORD tag = format.wFormatTag;
  WORD bits = format.wBitsPerSample;
  if (tag == WAVE_FORMAT_EXTENSIBLE && format.cbSize >= 22) {
    const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
    if (IsEqualGUID(extensible.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT))
      tag = WAVE_FORMAT_IEEE_FLOAT;
    else if (IsEqualGUID(extensible.SubFormat, KSDATAFORMAT_SUBTYPE_PCM))
      tag = WAVE_FORMAT_PCM;
    if (extensible.Samples.wValidBitsPerSample != 0) bits = extensible.Samples.wValidBitsPerSample;
  }
  if (tag == WAVE_FORMAT_IEEE_FLOAT && bits == 32) return SampleFormat::kF32;
  if (tag == WAVE_FORMAT_IEEE_FLOAT && bits == 64) return SampleFormat::kF64;
  if (tag == WAVE_FORMAT_PCM && bits == 8) return SampleFormat::kU8;
  if (tag == WAVE_FORMAT_PCM && bits == 16) return SampleFormat::kI16;
  if (tag == WAVE_FORMAT_PCM && bits == 24) return SampleFormat::kI24;
  if (tag == WAVE_FORMAT_PCM && bits == 32) return SampleFormat::kI32;
  return std::nullopt;
}

Result<InputConfig> read_default_config(IMMDevice& device) {
  auto client = activate(device);
  if (!client) return client.error();
  WAVEFORMATEX* raw = nullptr;
  const HRESULT hr = client.value()->GetMixFormat(&raw);
  if (FAILED(hr)) return wasapi_error(hr);
  const std::unique_ptr<WAVEFORMATEX, CoTaskFree> mix(raw);
  const auto format = format_of(*mix);
  if (mix->nChannels == 0 || mix->nSamplesPerSec == 0 || !format) return Error{ErrorKind::kStreamTypeNotSupported, {}};
  return InputConfig{mix->nChannels, static_cast<std::uint32_t>(mix->nSamplesPerSec), *format};
}

// What the delivery thread shares with the stream's owner.
struct Capture {
  Capture(DataCallback data, ErrorCallback on_error, unsigned channels)
      : data(std::move(data)), gate(std::move(on_error)), channels(channels) {}
  Com<IAudioClient> client;
  Com<IAudioCaptureClient> capture;
  Event ready{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  Event stop{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  DataCallback data;
  DeliveryGate gate;
  unsigned channels;
  std::size_t bytes_per_frame = 0;
  std::thread thread;
  std::vector<std::byte> zeros;

  void deliver(const BYTE* bytes, UINT32 frames, bool silent) {
    const std::size_t count = std::size_t{frames} * channels;
    if (silent) {
      zeros.assign(std::size_t{frames} * bytes_per_frame, std::byte{0});
      bytes = reinterpret_cast<const BYTE*>(zeros.data());
    }
    deliver_block(data, bytes, count);
  }

  // Takes every packet the engine holds; false after a failure.
  bool drain() {
    for (;;) {
      UINT32 packet = 0;
      HRESULT hr = capture->GetNextPacketSize(&packet);
      if (FAILED(hr)) return failed(hr);
      if (packet == 0) return true;
      BYTE* bytes = nullptr;
      UINT32 frames = 0;
      DWORD flags = 0;
      hr = capture->GetBuffer(&bytes, &frames, &flags, nullptr, nullptr);
      if (FAILED(hr)) return failed(hr);
      if (frames > 0 && gate.open()) deliver(bytes, frames, (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0);
      hr = capture->ReleaseBuffer(frames);
      if (FAILED(hr)) return failed(hr);
    }
  }

  bool failed(HRESULT hr) {
    gate.fail(wasapi_error(hr));
    return false;
  }

  void run() {
    join_com();
    const HANDLE waits[] = {stop.get(), ready.get()};
    for (;;) {
      // The timeout also drains an engine that stops signalling.
      const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, 200);
      if (woke == WAIT_OBJECT_0) return;
      if (!drain()) return;
    }
  }
};

Result<Stream> build_stream(const std::shared_ptr<Com<IMMDevice>>& device, const InputConfig& config, DataCallback data,
                            ErrorCallback on_error) {
  const bool integers = std::holds_alternative<I16DataCallback>(data);
  auto core = std::make_shared<Capture>(std::move(data), std::move(on_error), config.channels);
  auto client = activate(*device->get());
  if (!client) return client.error();
  core->client = std::move(client).value();

  WAVEFORMATEXTENSIBLE format{};
  format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  format.Format.nChannels = config.channels;
  format.Format.nSamplesPerSec = config.sample_rate;
  format.Format.wBitsPerSample = integers ? 16 : 32;
  format.Format.nBlockAlign = static_cast<WORD>(config.channels * format.Format.wBitsPerSample / 8);
  format.Format.nAvgBytesPerSec = format.Format.nSamplesPerSec * format.Format.nBlockAlign;
  format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  format.Samples.wValidBitsPerSample = format.Format.wBitsPerSample;
  format.dwChannelMask = config.channels == 1   ? SPEAKER_FRONT_CENTER
                         : config.channels == 2 ? (SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT)
                                                : 0;
  format.SubFormat = integers ? KSDATAFORMAT_SUBTYPE_PCM : KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  core->bytes_per_frame = format.Format.nBlockAlign;

  // 100 ms of engine buffer; blocks come as the engine's periods fill.
  constexpr REFERENCE_TIME kBufferDuration = 1'000'000;
  const DWORD flags =
      AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
  HRESULT hr = core->client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, kBufferDuration, 0,
                                        reinterpret_cast<WAVEFORMATEX*>(&format), nullptr);
  if (FAILED(hr)) return wasapi_error(hr);
  hr = core->client->SetEventHandle(core->ready.get());
  if (FAILED(hr)) return wasapi_error(hr);
  hr = core->client->GetService(__uuidof(IAudioCaptureClient), core->capture.out_void());
  if (FAILED(hr)) return wasapi_error(hr);

  Stream::Ops ops;
  ops.play = [core]() -> std::optional<Error> {
    if (core->thread.joinable()) return std::nullopt;
    const HRESULT started = core->client->Start();
    if (FAILED(started)) return wasapi_error(started);
    core->thread = std::thread([core = core.get()] { core->run(); });
    return std::nullopt;
  };
  // Joining the delivery thread means no callback runs after this.
  ops.close = [core] {
    SetEvent(core->stop.get());
    if (core->thread.joinable()) core->thread.join();
    core->client->Stop();
  };
  return Stream(std::move(ops));
}

std::optional<Device> find_default_input_device() {
  join_com();
  Com<IMMDeviceEnumerator> enumerator;
  HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                enumerator.out_void());
  if (FAILED(hr)) return std::nullopt;
  auto device = std::make_shared<Com<IMMDevice>>();
  hr = enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, device->out());
  if (FAILED(hr) || !*device) return std::nullopt;
  Device found;
  found.default_input_config = [device] { return read_default_config(*device->get()); };
  found.build_input_stream = [device](const InputConfig& config, DataCallback data, ErrorCallback on_error) {
    return build_stream(device, config, std::move(data), std::move(on_error));
  };
  return found;
}

}  // namespace

Host wasapi_host() { return Host{"WASAPI", find_default_input_device}; }

}  // namespace kelvora::audio
