#pragma once
// What a later copy of the program hands to the running copy, and the bytes
// that carry it between the two processes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct HandOver {
  std::vector<std::string> args;  // program path first, in order
  std::string cwd;

  bool operator==(const HandOver&) const = default;
};

// A peer may send at most this many bytes; a larger message is refused
// unread, so a hostile or broken peer cannot make the running copy allocate
// without bound.
inline constexpr std::size_t kHandOverMaxBytes = 256 * 1024;

// Wire form: "KLVH" magic, u32 argument count, then the working directory
// and each argument as u32 length + bytes; integers little-endian. An
// argument list too large for the limit keeps its leading arguments (the
// program path and the link come first) and drops the rest whole.
std::string encode_hand_over(const HandOver& hand_over);

// Rejects anything that is not exactly one well-formed message: wrong magic,
// lengths running past the end, trailing bytes, an empty argument list, or
// NUL bytes inside a string (impossible in a real command line).
std::optional<HandOver> decode_hand_over(std::string_view bytes);

}  // namespace shell
