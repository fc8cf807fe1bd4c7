/*
 * Turns a vocabulary token's text back into raw bytes, decoding one code point at a time and
 * looking each up in a reverse table built on the first call and then kept. A malformed sequence
 * or an unmapped character rejects the whole token.
 */
#include "byte_level.h"

#include <array>
#include <cstdint>

namespace kelvora::modelgen {

namespace {

constexpr bool printable(unsigned byte) {
  return (byte >= '!' && byte <= '~') || (byte >= 0xA1 && byte <= 0xAC) || (byte >= 0xAE && byte <= 0xFF);
}

// Code point -> byte for the 256 characters of the alphabet; -1 elsewhere.
std::array<int, 324> byte_of_code_point() {
  std::array<int, 324> table{};
  table.fill(-1);
  unsigned next = 0x100;
  // Byte 0 takes 0x100, and 0xAD, the last unprintable one, takes 0x143 = 323, the table's last
  // index.
  for (unsigned byte = 0; byte < 256; ++byte) table[printable(byte) ? byte : next++] = static_cast<int>(byte);
  return table;
}

// One UTF-8 sequence of at most two bytes (the alphabet ends at U+0143).
std::optional<std::uint32_t> next_code_point(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  if ((lead & 0xE0) != 0xC0 || at + 1 >= text.size()) return std::nullopt;
  const auto trail = static_cast<unsigned char>(text[at + 1]);
  if ((trail & 0xC0) != 0x80) return std::nullopt;
  // For example, C4 A0 gives (4 << 6) | 0x20 = 0x120, which the table maps to byte 0x20, the
  // space.
  const std::uint32_t cp = ((lead & 0x1Fu) << 6) | (trail & 0x3Fu);
  if (cp < 0x80) return std::nullopt;  // overlong
  at += 2;
  return cp;
}

}  // namespace

std::optional<std::string> byte_level_bytes(std::string_view token) {
  static const std::array<int, 324> table = byte_of_code_point();
  std::string bytes;
  for (std::size_t at = 0; at < token.size();) {
    const std::optional<std::uint32_t> cp = next_code_point(token, at);
    // Two-byte sequences reach U+07FF, so the size test must come before the lookup.
    if (!cp || *cp >= table.size() || table[*cp] < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(table[*cp]));
  }
  return bytes;
}

}  // namespace kelvora::modelgen
