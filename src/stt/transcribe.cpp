#include <kelvora/stt/transcribe.h>

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <whisper.h>

#include <kelvora/stt/audio_prep.h>
#include "memory_advice.h"
#include <kelvora/stt/model_loader.h>
#include "recognition_params.h"
#include <kelvora/stt/segment_text.h>

namespace kelvora::stt {

whisper_full_params greedy_turkish_params() {
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.greedy.best_of = 1;
  params.language = "tr";
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  return params;
}

std::string segments_text(whisper_state& state) {
  const int count = whisper_full_n_segments_from_state(&state);
  std::vector<std::string_view> segments;
  segments.reserve(static_cast<std::size_t>(std::max(count, 0)));
  for (int k = 0; k < count; ++k) {
    const char* text = whisper_full_get_segment_text_from_state(&state, k);
    segments.emplace_back(text == nullptr ? "" : text);
  }
  return join_segment_texts(segments);
}

Result<Recognition> recognise_with_language(whisper_context& context, std::span<const float> audio) {
  const whisper_full_params params = greedy_turkish_params();
  const WorkingState state(whisper_init_state(&context));
  if (!state) {
    // whisper.cpp words a working state it cannot make as it words a
    // context it cannot load.
    return Error{kLoadFailed};
  }
  if (audio.empty()) {
    return Error{kEmptyInput};
  }
  const int result =
      whisper_full_with_state(&context, state.get(), params, audio.data(), static_cast<int>(audio.size()));
  if (result != 0) {
    return Error{kWhisperErrorPrefix + std::to_string(result)};
  }
  const char* language = whisper_lang_str(whisper_full_lang_id_from_state(state.get()));
  return Recognition{segments_text(*state), language == nullptr ? "" : language};
}

Result<std::string> recognise(whisper_context& context, std::span<const float> audio) {
  Result<Recognition> recognition = recognise_with_language(context, audio);
  if (!recognition.ok()) {
    return recognition.error();
  }
  return std::move(recognition).value().text;
}

Result<std::string> transcribe_recording(const SpeechState& state) {
  // A recording in which no block was voice holds only room noise, which
  // the peak normalisation would lift to speech level and real models answer
  // with invented sentences: it gives no text, like an empty one.
  if (!state.voice_heard->load()) {
    return std::string{};
  }
  std::vector<float> snapshot = state.samples->load();
  if (snapshot.empty()) {
    return std::string{};
  }
  const std::uint32_t rate = state.sample_rate->load();
  Result<std::string> text = [&] {
    const std::vector<float> audio = prepare_audio(std::move(snapshot), rate);
    // The shared handle keeps the context alive while the working state exists.
    const WhisperContext context = state.context;
    return recognise(*context, audio);
  }();
  // The working state's freed buffers would otherwise stay resident in the
  // allocator's heaps, and the process would grow with every transcription.
  return_free_memory();
  return text;
}

}  // namespace kelvora::stt
