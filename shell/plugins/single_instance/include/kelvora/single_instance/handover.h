#pragma once
// What a later copy of the program hands to the running copy, and the bytes
// that carry it between the two processes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora::shell {

struct HandOver {
  std::vector<std::string> args;  // program path first, in order
  std::string cwd;

  bool operator==(const HandOver&) const = default;
};

// One later copy's hand-over on the wire. The id is random and stays the same
// for every retry of that copy, so the receiver can tell a retry from a new
// start.
struct HandOverMessage {
  std::uint64_t id = 0;
  HandOver hand_over;

  bool operator==(const HandOverMessage&) const = default;
};

// A peer may send at most this many bytes; a larger message is refused
// unread, so a hostile or broken peer cannot make the running copy allocate
// without bound.
inline constexpr std::size_t kHandOverMaxBytes = 256 * 1024;

// Wire form: "KLVH" magic, u32 argument count, u64 message id, then the
// working directory and each argument as u32 length + bytes; integers
// little-endian. An argument list too large for the limit keeps its leading
// arguments (the program path and the link come first) and drops the rest whole.
std::string encode_hand_over(const HandOver& hand_over, std::uint64_t id);

// Rejects anything that is not exactly one well-formed message: wrong magic,
// lengths running past the end, trailing bytes, an empty argument list, or
// NUL bytes inside a string (impossible in a real command line).
std::optional<HandOverMessage> decode_hand_over(std::string_view bytes);

// The ids of recently accepted hand-overs. A sender that gave up waiting for
// the acknowledgement retries with the same id; the receiver acknowledges the
// retry but forwards the hand-over only the first time. Ids are kept longer
// than any sender keeps retrying, and never more than max_ids of them.
class RecentHandOvers {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kRemembered{60};
  static constexpr std::size_t kMaxIds = 1024;

  // True the first time `id` is seen within the remembered span.
  bool first_time(std::uint64_t id, Clock::time_point now);

 private:
  std::deque<std::pair<std::uint64_t, Clock::time_point>> seen_;  // oldest first
};

}  // namespace kelvora::shell
