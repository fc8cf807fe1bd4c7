#pragma once

#include <span>
#include <string>
#include <vector>

#include <whisper.h>

#include <kelvora/common/result.h>
#include <kelvora/stt/speech_guard.h>
#include <kelvora/stt/speech_state.h>

namespace kelvora::stt {

inline constexpr const char* kEmptyInput = "Input sample buffer was empty.";
inline constexpr const char* kWhisperErrorPrefix =
    "Generic whisper error. Varies depending on the function. Error code: ";

// What one recognition produced, with the language whisper.cpp decoded in.
struct Recognition {
  // The kept segments' texts, joined.
  std::string text;
  std::string language;
  // Every segment whisper.cpp gave, in order, and whether each was kept as
  // speech (judge_segments).
  std::vector<RecognisedSegment> segments;
  std::vector<bool> kept;
};

// The recognition's parameter record: whisper.cpp's greedy defaults, best
// of 1, Turkish, nothing printed.
whisper_full_params recognition_params();

// The segments of a finished recognition with their scores.
std::vector<RecognisedSegment> read_segments(whisper_context& context, whisper_state& state);

// Greedy Turkish recognition of 16 kHz mono samples on a fresh working
// state, which is freed before returning on every path. Segments that the
// guard takes for invented (judge_segments) are left out of the text. When
// the last segment is such a caption and audio louder than `voice_level`
// follows it, that part is recognised again from the caption's end (a
// caption can stand for the rest of its window and hide speech after it).
Result<Recognition> recognise_with_language(whisper_context& context, std::span<const float> audio,
                                            float voice_level = 0.0f);
// The voice threshold of the recorded samples as it stands after their
// peak normalisation.
float prepared_voice_level(std::span<const float> snapshot);

Result<std::string> recognise(whisper_context& context, std::span<const float> audio);

// Transcribes a snapshot of the recorded samples into Turkish text ("" when
// nothing was recorded or no block of the recording was voice, without
// calling whisper.cpp). Errors are whisper's English texts, unprefixed.
Result<std::string> transcribe_recording(const SpeechState& state);

}  // namespace kelvora::stt
