#pragma once

#include <array>
#include <string_view>

namespace kelvora::modelgen {

// The generated models' decoders ignore the audio and always spell out this
// text as one segment (for inputs of up to 30 s), so tests can assert it.
inline constexpr std::string_view TEST_MODEL_TEXT = "Kelvora deneme kaydı.";

// The vocabulary entries that spell it, and where they sit.
inline constexpr std::array<std::string_view, 4> TEST_MODEL_WORDS = {" Kelvora", " deneme", " kaydı", "."};
inline constexpr int TEST_MODEL_FIRST_WORD_ID = 1000;

inline constexpr std::string_view TINY_TEST_MODEL = "ggml-tiny-test.bin";
inline constexpr std::string_view MINI_TEST_MODEL = "ggml-mini-test.bin";

}  // namespace kelvora::modelgen
