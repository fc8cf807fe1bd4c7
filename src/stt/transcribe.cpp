#include <kelvora/stt/transcribe.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <whisper.h>

#include <kelvora/stt/audio_prep.h>
#include "memory_advice.h"
#include <kelvora/stt/model_loader.h>
#include <kelvora/stt/sample_intake.h>
#include <kelvora/stt/segment_text.h>

namespace kelvora::stt {

namespace {

struct StateFree {
  void operator()(whisper_state* state) const { whisper_free_state(state); }
};
using WorkingState = std::unique_ptr<whisper_state, StateFree>;

}  // namespace

whisper_full_params recognition_params() {
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.greedy.best_of = 1;
  params.language = "tr";
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  return params;
}

std::vector<RecognisedSegment> read_segments(whisper_context& context, whisper_state& state) {
  const int count = whisper_full_n_segments_from_state(&state);
  const whisper_token first_special = whisper_token_eot(&context);
  std::vector<RecognisedSegment> segments;
  segments.reserve(static_cast<std::size_t>(std::max(count, 0)));
  for (int k = 0; k < count; ++k) {
    RecognisedSegment segment;
    const char* text = whisper_full_get_segment_text_from_state(&state, k);
    segment.text = text == nullptr ? "" : text;
    segment.no_speech_prob = whisper_full_get_segment_no_speech_prob_from_state(&state, k);
    segment.t0 = whisper_full_get_segment_t0_from_state(&state, k);
    segment.t1 = whisper_full_get_segment_t1_from_state(&state, k);
    double sum = 0.0;
    for (int i = 0; i < whisper_full_n_tokens_from_state(&state, k); ++i) {
      const whisper_token_data token = whisper_full_get_token_data_from_state(&state, k, i);
      if (token.id >= first_special) continue;
      sum += token.p;
      ++segment.text_tokens;
    }
    segment.mean_token_p = segment.text_tokens == 0 ? 0.0f : static_cast<float>(sum / segment.text_tokens);
    segments.push_back(std::move(segment));
  }
  return segments;
}

namespace {

// At most this many recognitions per transcription: the first, and a new
// one after each caption that hid what followed it.
constexpr int kMaxPasses = 3;

// Whether a 32 ms block of `audio` from `from_cs` (hundredths of a second)
// on is louder than `voice_level`.
bool voiced_after(std::span<const float> audio, std::int64_t from_cs, float voice_level) {
  constexpr std::size_t kBlock = 512;
  const auto from = static_cast<std::size_t>(std::max<std::int64_t>(from_cs, 0)) * (TARGET_SAMPLE_RATE / 100);
  for (std::size_t start = from; start + kBlock <= audio.size(); start += kBlock) {
    if (rms_level(audio.subspan(start, kBlock)) > voice_level) return true;
  }
  return false;
}

}  // namespace

Result<Recognition> recognise_with_language(whisper_context& context, std::span<const float> audio, float voice_level) {
  whisper_full_params params = recognition_params();
  const WorkingState state(whisper_init_state(&context));
  if (!state) {
    // whisper.cpp words a working state it cannot make as it words a
    // context it cannot load.
    return Error{kLoadFailed};
  }
  if (audio.empty()) {
    return Error{kEmptyInput};
  }
  std::vector<RecognisedSegment> segments;
  std::vector<bool> kept;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    const int result =
        whisper_full_with_state(&context, state.get(), params, audio.data(), static_cast<int>(audio.size()));
    if (result != 0) {
      return Error{kWhisperErrorPrefix + std::to_string(result)};
    }
    std::vector<RecognisedSegment> found = read_segments(context, *state);
    const std::vector<bool> judged = judge_segments(found);
    if (found.empty()) break;
    const bool ends_in_caption = !judged.back();
    const std::int64_t caption_end = found.back().t1;
    segments.insert(segments.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    kept.insert(kept.end(), judged.begin(), judged.end());
    // A caption the model gave a stretch of noise can stand for the rest of
    // its 30 s window: whisper.cpp then skips whatever follows, speech too.
    // Voice after it is recognised again from the caption's end.
    if (!ends_in_caption || caption_end * 10 <= params.offset_ms || !voiced_after(audio, caption_end, voice_level)) {
      break;
    }
    params.offset_ms = static_cast<int>(caption_end * 10);
  }
  std::vector<std::string_view> texts;
  texts.reserve(segments.size());
  for (std::size_t k = 0; k < segments.size(); ++k) {
    if (kept[k]) texts.emplace_back(segments[k].text);
  }
  const char* language = whisper_lang_str(whisper_full_lang_id_from_state(state.get()));
  return Recognition{join_segment_texts(texts), language == nullptr ? "" : language, std::move(segments),
                     std::move(kept)};
}

float prepared_voice_level(std::span<const float> snapshot) {
  const float peak = peak_level(snapshot);
  return peak < MIN_PEAK ? VOICE_LEVEL_THRESHOLD : VOICE_LEVEL_THRESHOLD * (TARGET_PEAK / peak);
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
    const float voice_level = prepared_voice_level(snapshot);
    const std::vector<float> audio = prepare_audio(std::move(snapshot), rate);
    // The shared handle keeps the context alive while the working state exists.
    const WhisperContext context = state.context;
    Result<Recognition> recognition = recognise_with_language(*context, audio, voice_level);
    if (!recognition.ok()) return Result<std::string>(recognition.error());
    return Result<std::string>(std::move(recognition).value().text);
  }();
  // The working state's freed buffers would otherwise stay resident in the
  // allocator's heaps, and the process would grow with every transcription.
  return_free_memory();
  return text;
}

}  // namespace kelvora::stt
