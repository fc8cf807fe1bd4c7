#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora::stt {

// One segment as whisper.cpp recognised it, with the scores it reports.
struct RecognisedSegment {
  std::string text;
  // The no-speech probability whisper.cpp reports for the segment's 30 s
  // window (taken after the whole prompt: near 0 for speech and noise alike).
  float no_speech_prob = 0.0f;
  // Mean probability of the segment's text tokens (special tokens left out);
  // 0 when it has none.
  float mean_token_p = 0.0f;
  int text_tokens = 0;
  // Start and end in the recogniser's input, in hundredths of a second.
  std::int64_t t0 = 0;
  std::int64_t t1 = 0;
};

// The words of a text as a Turkish reader compares them: lower case in
// Turkish (I is ı, İ is i), apostrophes dropped ("Ayşe'ye" is one word),
// everything but letters and digits a separator. Invalid UTF-8 has none.
std::vector<std::string> spoken_words(std::string_view text);

// A segment with no words outside brackets, parentheses or asterisks: a
// caption Whisper gives sound it does not take for words ("[MÜZİK ÇALIYOR]"),
// or punctuation alone.
bool is_annotation(std::string_view text);

// A segment whose words, as a whole, are one or more of the known phrases
// that Whisper invents over non-speech (subtitle credits, video sign-offs).
// A phrase inside a longer sentence is not one.
bool is_known_invention(std::string_view text);
std::span<const std::string_view> known_invention_phrases();

// Which segments to keep as speech: every one but annotations and known
// inventions.
std::vector<bool> judge_segments(std::span<const RecognisedSegment> segments);

}  // namespace kelvora::stt
