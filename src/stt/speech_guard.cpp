#include <kelvora/stt/speech_guard.h>

#include <algorithm>

#include <kelvora/stt/segment_text.h>

namespace kelvora::stt {
namespace {

// Decodes valid UTF-8 (as is_valid_utf8 accepts) one code point at a time.
char32_t next_code_point(std::string_view text, std::size_t& k) {
  const auto lead = static_cast<unsigned char>(text[k]);
  const std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t c = lead & kLeadMask[len];
  for (std::size_t j = 1; j < len && k + j < text.size(); ++j)
    c = (c << 6) | (static_cast<unsigned char>(text[k + j]) & 0x3F);
  k += len;
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Turkish lower case: I is ı and İ is i.
char32_t turkish_lower(char32_t c) {
  if (c == U'I') return U'ı';
  if (c == U'İ') return U'i';
  if (c >= U'A' && c <= U'Z') return c + 32;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  if (c == U'Ğ' || c == U'Ş') return c + 1;
  return c;
}

bool is_apostrophe(char32_t c) { return c == U'\'' || c == U'’' || c == U'‘'; }

// Letters and digits of the scripts a Turkish note is written in; the rest
// (punctuation, symbols, spaces) separates words.
bool is_word_character(char32_t c) {
  if (c < 0x80) return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
  if (c < 0xC0 || c == 0xD7 || c == 0xF7) return false;
  if (c >= 0x2000 && c <= 0x2BFF) return false;  // punctuation, symbols, arrows, notes
  if (c >= 0x3000 && c <= 0x303F) return false;
  return true;
}

}  // namespace

std::vector<std::string> spoken_words(std::string_view text) {
  std::vector<std::string> words;
  if (!is_valid_utf8(text)) return words;
  std::string word;
  std::size_t k = 0;
  while (k < text.size()) {
    const char32_t c = next_code_point(text, k);
    if (is_apostrophe(c)) continue;  // "Ayşe'ye" is one word
    if (is_word_character(c)) {
      append_utf8(word, turkish_lower(c));
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

bool is_annotation(std::string_view text) {
  // What lies outside brackets, parentheses and asterisks: Whisper writes
  // sound it does not take for words as such a caption ("[Müzik]",
  // "(alkış)", "*gülüşmeler*").
  std::string outside;
  char closing = 0;
  for (char c : text) {
    if (closing != 0) {
      if (c == closing) closing = 0;
      continue;
    }
    if (c == '[') {
      closing = ']';
    } else if (c == '(') {
      closing = ')';
    } else if (c == '{') {
      closing = '}';
    } else if (c == '*') {
      closing = '*';
    } else {
      outside += c;
    }
  }
  return spoken_words(outside).empty();
}

bool is_known_invention(std::string_view text) {
  const std::vector<std::string> words = spoken_words(text);
  if (words.empty()) return false;
  // reachable[i]: the first i words are a run of whole known phrases.
  std::vector<bool> reachable(words.size() + 1, false);
  reachable[0] = true;
  static const std::vector<std::vector<std::string>> phrases = [] {
    std::vector<std::vector<std::string>> all;
    for (std::string_view phrase : known_invention_phrases()) all.push_back(spoken_words(phrase));
    return all;
  }();
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!reachable[i]) continue;
    for (const auto& phrase_words : phrases) {
      if (phrase_words.empty() || i + phrase_words.size() > words.size()) continue;
      if (std::equal(phrase_words.begin(), phrase_words.end(), words.begin() + static_cast<std::ptrdiff_t>(i))) {
        reachable[i + phrase_words.size()] = true;
      }
    }
  }
  return reachable[words.size()];
}

std::span<const std::string_view> known_invention_phrases() {
  // Subtitle credits and video sign-offs, which Whisper learnt from subtitled
  // videos and answers non-speech with; none is what a note says on its own.
  // Thanks and greetings alone ("Teşekkürler.") are left out: a note may end
  // with them.
  static constexpr std::string_view kPhrases[] = {
      "Altyazı M.K.",
      "Altyazı MK",
      "Alt yazı M.K.",
      "Altyazılar",
      "İzlediğiniz için teşekkürler",
      "İzlediğiniz için teşekkür ederim",
      "İzlediğiniz için teşekkür ederiz",
      "İzlediğiniz için çok teşekkürler",
      "İzlediğiniz için çok teşekkür ederim",
      "Abone olmayı unutmayın",
      "Abone olun",
      "Kanalıma abone olmayı unutmayın",
      "Kanalımıza abone olmayı unutmayın",
      "Beğenmeyi ve abone olmayı unutmayın",
      "Abone olmayı ve beğenmeyi unutmayın",
      "Videoyu beğenmeyi ve abone olmayı unutmayın",
      "Beğenmeyi unutmayın",
      "Bir sonraki videoda görüşmek üzere",
      "Bir sonraki videoda görüşürüz",
      "Sonraki videoda görüşmek üzere",
      "Bir sonraki videoda görüşmek üzere hoşça kalın",
  };
  return kPhrases;
}

std::vector<bool> judge_segments(std::span<const RecognisedSegment> segments) {
  std::vector<bool> kept;
  kept.reserve(segments.size());
  for (const RecognisedSegment& segment : segments) {
    kept.push_back(!is_annotation(segment.text) && !is_known_invention(segment.text));
  }
  return kept;
}

}  // namespace kelvora::stt
