#pragma once

#include <array>
#include <string_view>

namespace kelvora::modelgen {

// What the generated models "recognise", for inputs of up to 30 s, as one
// segment. The decoder is wired to listen to two things only: whether the
// audio holds any sound at all, and which language token it was given.
//
//   sound, language "tr"        -> TEST_MODEL_TEXT
//   sound, any other language   -> TEST_MODEL_OTHER_LANGUAGE_TEXT
//   digital silence (all samples below one millionth) -> no segment, text ""
inline constexpr std::string_view TEST_MODEL_TEXT = "Kelvora deneme kaydı.";
inline constexpr std::string_view TEST_MODEL_OTHER_LANGUAGE_TEXT = "Bu dil Türkçe değil.";

// The vocabulary entries that spell them, and where they sit.
inline constexpr std::array<std::string_view, 4> TEST_MODEL_WORDS = {" Kelvora", " deneme", " kaydı", "."};
inline constexpr int TEST_MODEL_FIRST_WORD_ID = 1000;
inline constexpr std::array<std::string_view, 4> TEST_MODEL_OTHER_LANGUAGE_WORDS = {" Bu", " dil", " Türkçe",
                                                                                    " değil."};
inline constexpr int TEST_MODEL_OTHER_LANGUAGE_FIRST_WORD_ID = 1004;

inline constexpr std::string_view TINY_TEST_MODEL = "ggml-tiny-test.bin";
inline constexpr std::string_view MINI_TEST_MODEL = "ggml-mini-test.bin";

}  // namespace kelvora::modelgen
