#pragma once

// What the note's transcription and the live words share: the recognition
// parameters and the reading of the segments.

#include <memory>
#include <string>

#include <whisper.h>

namespace kelvora::stt {

struct StateFree {
  void operator()(whisper_state* state) const { whisper_free_state(state); }
};
using WorkingState = std::unique_ptr<whisper_state, StateFree>;

// whisper.cpp's defaults for greedy sampling with best_of 1, the language
// "tr" and every print flag off.
whisper_full_params greedy_turkish_params();

// The segments of the last run on `state`, joined and trimmed.
std::string segments_text(whisper_state& state);

}  // namespace kelvora::stt
