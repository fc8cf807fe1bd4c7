#pragma once

#include <array>
#include <string_view>

namespace kelvora::modelgen {

// What the generated models "recognise", for inputs of up to 30 s, as one
// segment. The decoder is wired to listen to two things only: whether the
// audio holds any sound at all, and which language token it was given.
//
//   sound, language "tr"        -> kTestModelText
//   sound, any other language   -> kTestModelOtherLanguageText
//   digital silence (all samples below one millionth) -> no segment, text ""
inline constexpr std::string_view kTestModelText = "Kelvora deneme kaydı.";
inline constexpr std::string_view kTestModelOtherLanguageText = "Bu dil Türkçe değil.";

// The vocabulary entries that spell them, and where they sit.
inline constexpr std::array<std::string_view, 4> kTestModelWords = {" Kelvora", " deneme", " kaydı", "."};
inline constexpr int kTestModelFirstWordId = 1000;
inline constexpr std::array<std::string_view, 4> kTestModelOtherLanguageWords = {" Bu", " dil", " Türkçe", " değil."};
inline constexpr int kTestModelOtherLanguageFirstWordId = 1004;

inline constexpr std::string_view kTinyTestModel = "ggml-tiny-test.bin";
inline constexpr std::string_view kMiniTestModel = "ggml-mini-test.bin";

}  // namespace kelvora::modelgen
