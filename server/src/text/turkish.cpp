/*
 * Treats Turkish text held as UTF-8: folds case, splits into words and sentences, trims, shortens
 * and checks the encoding. fold() and words() step through the bytes with decode(), whose length
 * of 0 marks a malformed sequence; they keep that one byte and go on, so bad input does not stop
 * them. words() only splits, so a caller that wants case ignored folds first. valid_utf8() applies
 * stricter rules of its own.
 */
#include <kelvora/server/text/turkish.h>

#include <cstdint>

namespace kelvora::text {

namespace {

struct Decoded {
  char32_t code;
  std::size_t length;  // 0 for an invalid sequence
};

// The position must be inside s. The mask keeps the lead byte's payload, 5, 4 or 3 bits for
// lengths 2, 3 and 4, and each further byte adds six. For ş, C5 9F: 5, then 5 << 6 | 1F = 15F.
Decoded decode(std::string_view s, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
  if (length == 0 || lead >= 0xf8 || at + length > s.size()) return {0, 0};
  char32_t code = lead & (0x3f >> (length - 1));
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return {0, 0};
    code = (code << 6) | (byte(at + i) & 0x3f);
  }
  return {code, length};
}

void encode(char32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xc0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xe0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  }
}

char32_t lower(char32_t c) {
  if (c == U'I') return U'ı';
  if (c == U'İ') return U'i';
  if (c >= U'A' && c <= U'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;  // Latin-1 capitals (Ç, Ö, Ü, Â, …)
  // Latin Extended-A pairs capital/small: even capitals here (Ğ, Ş, Ĳ, …);
  // İ (0x130) is above and ı (0x131) has no capital of its own here …
  if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;
  // … odd capitals here; ĸ (0x138) and ŉ (0x149) have no case.
  if (((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) && (c & 1)) return c + 1;
  if (c == 0x178) return 0xFF;  // Ÿ's small letter is in Latin-1
  return c;
}

bool is_separator(char32_t c) {
  if (c < 0x80) {
    return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
  }
  // Outside ASCII just these marks separate; any other code point, such as ş, belongs to a word.
  switch (c) {
    case 0xA0:    // no-break space
    case 0xAB:    // «
    case 0xBB:    // »
    case 0x2013:  // –
    case 0x2014:  // —
    case 0x2018:  // ‘
    case 0x2019:  // ’
    case 0x201C:  // “
    case 0x201D:  // ”
    case 0x2026:  // …
      return true;
    default:
      return false;
  }
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string fold(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    Decoded d = decode(utf8, i);
    if (d.length == 0) {
      out += utf8[i++];
      continue;
    }
    encode(lower(d.code), out);
    i += d.length;
  }
  return out;
}

std::vector<std::string> words(std::string_view folded) {
  std::vector<std::string> out;
  std::string current;
  for (std::size_t i = 0; i < folded.size();) {
    Decoded d = decode(folded, i);
    std::size_t length = d.length == 0 ? 1 : d.length;
    if (d.length != 0 && is_separator(d.code)) {
      if (!current.empty()) out.push_back(std::move(current));
      // A moved-from string holds an unspecified value, so it is cleared before the next word.
      current.clear();
    } else {
      current.append(folded.substr(i, length));
    }
    i += length;
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::string trim(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_blank(text[begin])) ++begin;
  while (end > begin && is_blank(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string without_closing_marks(std::string_view sentence) {
  // Marks go before blanks, so a blank at the very end keeps the marks in front of it; pass
  // trimmed text, such as sentences() returns.
  while (!sentence.empty() && (sentence.back() == '.' || sentence.back() == '!' || sentence.back() == '?')) {
    sentence.remove_suffix(1);
  }
  return trim(sentence);
}

std::vector<std::string> sentences(std::string_view text) {
  static constexpr std::string_view kEllipsis = "…";
  std::vector<std::string> out;
  std::size_t start = 0;
  auto flush = [&](std::size_t end) {
    std::string sentence = trim(text.substr(start, end - start));
    if (!sentence.empty()) out.push_back(std::move(sentence));
    start = end;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      flush(i);
      continue;
    }
    std::size_t mark = 0;
    if (text[i] == '.' || text[i] == '!' || text[i] == '?') mark = 1;
    if (text.substr(i, kEllipsis.size()) == kEllipsis) mark = kEllipsis.size();
    if (mark == 0) continue;
    std::size_t after = i + mark;
    // Runs such as "?!" or "..." close one sentence.
    while (after < text.size() && (text[after] == '.' || text[after] == '!' || text[after] == '?')) ++after;
    // A mark ends a sentence just before a blank or the end of the text, so the dot in 3.5 does
    // not split.
    if (after == text.size() || is_blank(text[after])) {
      flush(after);
      // The loop's ++i then lands on the first byte after the run.
      i = after - 1;
    }
  }
  flush(text.size());
  return out;
}

// Counts code points, not bytes, and goes back to the last blank before the limit. For "bir iki
// üç" and 6 the cut falls at byte 6, then moves to the blank at 3: "bir…". The added … is not
// counted in max_chars.
std::string shorten(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0, cut = text.size(), last_blank = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    if (chars == max_chars) {
      cut = i;
      break;
    }
    if (is_blank(text[i])) last_blank = i;
    Decoded d = decode(text, i);
    i += d.length == 0 ? 1 : d.length;
    ++chars;
  }
  if (cut == text.size()) return std::string(text);
  if (last_blank != std::string_view::npos && last_blank > 0) cut = last_blank;
  return trim(text.substr(0, cut)) + "…";
}

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    char32_t code;
    // C0 and C1 could only start overlong forms, and leads above F4 only codes past 10FFFF, so
    // both are refused by the lead alone.
    if (byte >= 0xc2 && byte <= 0xdf) {
      length = 2, code = byte & 0x1f;
    } else if (byte >= 0xe0 && byte <= 0xef) {
      length = 3, code = byte & 0x0f;
    } else if (byte >= 0xf0 && byte <= 0xf4) {
      length = 4, code = byte & 0x07;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      code = (code << 6) | (next & 0x3f);
    }
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000)) return false;  // overlong
    // Some leads need the whole code: ED A0 80 gives D800, a surrogate, and F4 90 80 80 gives
    // 110000.
    if ((code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) return false;
    i += length;
  }
  return true;
}

}  // namespace kelvora::text
