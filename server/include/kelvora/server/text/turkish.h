// Turkish-aware text handling: case folding (I→ı, İ→i), words and sentences.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvora::text {

// Lower-cases UTF-8 text the Turkish way: "I" becomes "ı" and "İ" becomes "i";
// other Latin capitals lose their case as usual. Invalid bytes are kept as they are.
std::string fold(std::string_view utf8);

// Splits folded text into words: runs of letters and digits. Apostrophes split
// a suffix off ("10'da" gives "10" and "da").
std::vector<std::string> words(std::string_view folded);

// Splits text at ".", "!", "?", "…" followed by a blank or the end, and at line
// breaks; each sentence is trimmed and keeps its closing mark. Empty ones are dropped.
std::vector<std::string> sentences(std::string_view text);

std::string trim(std::string_view text);

// The sentence without its closing ".", "!" or "?" marks, trimmed.
std::string without_closing_marks(std::string_view sentence);

// Cuts text to at most max_chars characters on a word boundary, adding "…" when cut.
std::string shorten(std::string_view text, std::size_t max_chars);

// True for UTF-8 without overlong forms, surrogates or code points past U+10FFFF.
bool valid_utf8(std::string_view text);

}  // namespace kelvora::text
