/*
 * Builds one transcript string from segments of UTF-8 text. join_segment_texts drops a segment
 * that fails is_valid_utf8, trims the others and puts a space between them. Validation and
 * trimming both rest on sequence_length and decode, which do not check the bytes themselves.
 */
#include <kelvora/stt/segment_text.h>

#include <cstdint>

namespace kelvora::stt {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the UTF-8 sequence that starts with `lead` (1 for ASCII and for
// bytes that cannot start one).
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Keeps the lead's payload bits and adds six per further byte: E2 80 89 gives 0x2, 0x80, then
// 0x2009. A length outside 1 to 4 gives U+FFFD, which is not white space, so trimming stops there.
char32_t decode(std::string_view seq) {
  if (seq.empty() || seq.size() > 4) return 0xFFFD;
  const auto lead = static_cast<unsigned char>(seq[0]);
  static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t c = lead & kLeadMask[seq.size()];
  for (std::size_t k = 1; k < seq.size(); ++k) {
    c = (c << 6) | (static_cast<unsigned char>(seq[k]) & 0x3F);
  }
  return c;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t k = 0;
  while (k < text.size()) {
    const auto lead = static_cast<unsigned char>(text[k]);
    if (lead < 0x80) {
      ++k;
      continue;
    }
    if (lead < 0xC2 || lead > 0xF4) return false;  // continuation, overlong 2-byte, or > U+10FFFF
    const std::size_t len = sequence_length(lead);
    if (k + len > text.size()) return false;
    for (std::size_t j = 1; j < len; ++j) {
      if (!is_continuation(static_cast<unsigned char>(text[k + j]))) return false;
    }
    const char32_t c = decode(text.substr(k, len));
    const char32_t min_for_length[] = {0, 0, 0x80, 0x800, 0x10000};
    // E0 80 80 has the right shape but decodes to 0, below the 0x800 needed for three bytes, so it
    // is refused as overlong; surrogates are no characters either.
    if (c < min_for_length[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    k += len;
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const std::size_t len = std::min(sequence_length(static_cast<unsigned char>(text[0])), text.size());
    if (!is_white_space(decode(text.substr(0, len)))) break;
    text.remove_prefix(len);
  }
  while (!text.empty()) {
    // Steps back over continuation bytes so that a whole character, such as the three bytes of
    // U+3000, is tested and removed at once.
    std::size_t start = text.size() - 1;
    while (start > 0 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    if (!is_white_space(decode(text.substr(start)))) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

std::string join_segment_texts(std::span<const std::string_view> segments) {
  std::string result;
  for (const std::string_view segment : segments) {
    if (!is_valid_utf8(segment)) continue;
    if (!result.empty()) result += ' ';
    result += trim_white_space(segment);
  }
  // Removes the space that a blank last segment leaves behind.
  return std::string(trim_white_space(result));
}

}  // namespace kelvora::stt
