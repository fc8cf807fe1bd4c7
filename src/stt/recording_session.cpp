#include <kelvora/stt/recording_session.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <kelvora/stt/live_words.h>
#include <kelvora/stt/sample_intake.h>

namespace kelvora::stt {
namespace {

// What the worker holds for its whole life: the audio service, the event
// emitter and its own copy of the shared state, minus the recogniser, which
// a recording that outlives everyone else must not keep loaded. The live
// words hold it only while they run, when they run.
struct Bundle {
  audio::Host host;
  Emit emit;
  SpeechState state;
  std::weak_ptr<whisper_context> recogniser;
};

// The live words of a recording whose capture stream plays, when the record
// asks for them, the recogniser is still loaded and the machine has more
// than one processor (on one, every pass would be taken from the final text).
std::unique_ptr<LiveWords> live_words_for(const Bundle& bundle) {
  if (!bundle.state.live_words || usable_processors() < 2) return nullptr;
  WhisperContext context = bundle.recogniser.lock();
  if (!context) return nullptr;
  try {
    return std::make_unique<LiveWords>(whisper_live_pass(std::move(context)), bundle.state.live_words_lowest_priority);
  } catch (const std::system_error&) {
    return nullptr;  // no thread for them: the recording goes on without
  }
}

void emit_event(const Bundle& bundle, const std::string& event, const nlohmann::json& payload) {
  // Whether the event reached anyone changes nothing here.
  try {
    if (bundle.emit) bundle.emit(event, payload);
  } catch (...) {
  }
}

void fail(const Bundle& bundle, const std::string& message) {
  emit_event(bundle, "recording-error", message);
  bundle.state.is_recording->store(false);
}

std::optional<audio::DataCallback> data_callback(const SampleIntake& intake, audio::SampleFormat format) {
  switch (format) {
    case audio::SampleFormat::kI16:
      return audio::I16DataCallback([intake](std::span<const std::int16_t> block) { take_i16_block(intake, block); });
    case audio::SampleFormat::kF32:
      return audio::F32DataCallback([intake](std::span<const float> block) { take_f32_block(intake, block); });
    default:
      return std::nullopt;
  }
}

// A run-time stream error is only reported: one line, written in one piece
// so it cannot interleave with other output. Delivery ends with it, and the
// silence test then ends the recording.
audio::ErrorCallback stream_error_line(std::string library) {
  return [library = std::move(library)](const audio::Error& error) {
    const std::string line = library + " akış hatası: " + error.text() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  };
}

bool quiet_for(const VoiceTimer& last_voice_at, std::chrono::milliseconds quiet) {
  return last_voice_at.with([&](const Clock::time_point& t) { return Clock::now() - t >= quiet; });
}

bool silent(const VoiceTimer& last_voice_at) {
  return last_voice_at.with([](const Clock::time_point& t) { return silence_elapsed(t, Clock::now()); });
}

void record(const Bundle& bundle) {
  auto device = bundle.host.default_input_device();
  if (!device) return fail(bundle, "Mikrofon bulunamadı.");

  auto config = device->default_input_config();
  if (!config) return fail(bundle, "Mikrofon yapılandırılamadı: " + config.error().text());
  const audio::InputConfig& input = config.value();
  bundle.state.sample_rate->store(input.sample_rate);

  // Silence counts from here, before the stream is even built. The timer
  // leaves this moment only for a block louder than the voice threshold.
  const Clock::time_point set_up_at = Clock::now();
  auto last_voice_at = std::make_shared<VoiceTimer>(set_up_at);

  auto on_block = data_callback(SampleIntake{bundle.state.samples, last_voice_at, input.channels}, input.format);
  if (!on_block) {
    return fail(bundle, "Desteklenmeyen ses formatı: " + std::string(audio::format_name(input.format)));
  }
  auto built = device->build_input_stream(input, std::move(*on_block), stream_error_line(bundle.host.name));
  if (!built) return fail(bundle, "Kayıt akışı başlatılamadı: " + built.error().text());
  audio::Stream stream = std::move(built).value();

  if (stream.play()) {
    // Closed before the flag is released: a back end may have begun
    // delivering despite the error, and no two streams may ever append
    // to the samples at once.
    emit_event(bundle, "recording-error", std::string("Kayıt başlatılamadı."));
    stream.close();
    bundle.state.is_recording->store(false);
    return;
  }

  // Marked at every poll too, so a transcription while capturing sees it.
  auto mark_voice = [&] {
    if (last_voice_at->load() != set_up_at) bundle.state.voice_heard->store(true);
  };
  std::unique_ptr<LiveWords> live = live_words_for(bundle);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(POLL_INTERVAL_MS));
    mark_voice();
    if (bundle.state.stop_requested->load()) break;
    if (silent(*last_voice_at)) break;
    // Every event of a recording leaves from this thread, so none of the
    // live words can follow "recording-silence".
    if (live && bundle.state.voice_heard->load()) {
      if (auto text = live->take()) emit_event(bundle, "recording-partial", *text);
      // No new pass a while into the silence that will end the recording:
      // the words are all in, and a pass would only be cut off at the end.
      if (!quiet_for(*last_voice_at, kLiveWordsQuietStop)) live->offer(*bundle.state.samples, input.sample_rate);
    }
  }
  // A pass in flight stops at once; the final text does not wait for it.
  if (live) live->cancel();

  // Closing waits for a block in progress, so the samples are complete
  // before anyone hears that the recording is over.
  stream.close();
  mark_voice();
  bundle.state.is_recording->store(false);
  emit_event(bundle, "recording-silence", nullptr);
  // The worker, cancelled above, is waited for only now.
  live.reset();
}

}  // namespace

void start_recording(const SpeechState& state, Emit emit, audio::Host host) {
  if (state.is_recording->exchange(true)) return;
  state.samples->with([](std::vector<float>& samples) { samples.clear(); });
  state.voice_heard->store(false);
  state.stop_requested->store(false);
  Bundle bundle{std::move(host), std::move(emit), state, state.context};
  bundle.state.context.reset();
  try {
    std::thread(record, std::move(bundle)).detach();
  } catch (const std::system_error&) {
    // No thread for a recording means the process cannot go on.
    std::terminate();
  }
}

void start_recording(const SpeechState& state, Emit emit) {
  start_recording(state, std::move(emit), audio::default_host());
}

void stop_recording_manually(const SpeechState& state) { state.stop_requested->store(true); }

}  // namespace kelvora::stt
