#pragma once

#include <span>
#include <string>

#include "stt/result.h"
#include "stt/speech_state.h"

namespace kelvora::stt {

inline constexpr const char* STATE_FAILED = "Failed to create a new whisper context.";
inline constexpr const char* EMPTY_INPUT = "Input sample buffer was empty.";
inline constexpr const char* WHISPER_ERROR_PREFIX =
    "Generic whisper error. Varies depending on the function. Error code: ";

// What one recognition produced, with the language whisper.cpp decoded in.
struct Recognition {
    std::string text;
    std::string language;
};

// One greedy Turkish recognition of 16 kHz mono samples on a fresh working
// state, which is freed before returning on every path.
Result<Recognition> recognise_with_language(whisper_context& context, std::span<const float> audio);
Result<std::string> recognise(whisper_context& context, std::span<const float> audio);

}  // namespace kelvora::stt
