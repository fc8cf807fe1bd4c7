/*
 * Turns a hand-over into bytes and back, and remembers which message ids were already seen. The
 * put functions and Reader mirror each other field by field, so a change to the order or width on
 * one side needs the same change on the other. Decoding gives a whole message or nothing, never a
 * partly filled one.
 */
#include <kelvora/single_instance/handover.h>

namespace kelvora::shell {
namespace {

constexpr std::string_view kMagic = "KLVH";
constexpr std::size_t kLengthBytes = 4;
constexpr std::size_t kIdBytes = 8;

// Lowest byte first, whatever the machine's own order: 258 is written as 02 01 00 00.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void put_u64(std::string& out, std::uint64_t v) {
  put_u32(out, static_cast<std::uint32_t>(v));
  put_u32(out, static_cast<std::uint32_t>(v >> 32));
}

void put_string(std::string& out, std::string_view s) {
  put_u32(out, static_cast<std::uint32_t>(s.size()));
  out.append(s);
}

class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}

  std::optional<std::uint32_t> u32() {
    if (rest_.size() < kLengthBytes) return std::nullopt;
    std::uint32_t v = 0;
    // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended into the
    // higher bits.
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(rest_[i])) << (8 * i);
    rest_.remove_prefix(kLengthBytes);
    return v;
  }

  std::optional<std::uint64_t> u64() {
    auto low = u32();
    if (!low) return std::nullopt;
    auto high = u32();
    if (!high) return std::nullopt;
    return static_cast<std::uint64_t>(*high) << 32 | *low;
  }

  std::optional<std::string> string() {
    auto length = u32();
    // Compared with what is left before anything is copied: a length of 5 with 3 bytes remaining
    // gives nothing.
    if (!length || *length > rest_.size()) return std::nullopt;
    std::string s(rest_.substr(0, *length));
    rest_.remove_prefix(*length);
    if (s.find('\0') != std::string::npos) return std::nullopt;
    return s;
  }

  bool take(std::string_view expected) {
    if (!rest_.starts_with(expected)) return false;
    rest_.remove_prefix(expected.size());
    return true;
  }

  bool done() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

}  // namespace

std::string encode_hand_over(const HandOver& hand_over, std::uint64_t id) {
  // The fixed part is 20 bytes: magic, count, id and the length of cwd. With cwd "/" and arguments
  // "app" and "x" the total is 21 + 7 + 5 = 33.
  std::size_t size = kMagic.size() + 2 * kLengthBytes + kIdBytes + hand_over.cwd.size();
  std::size_t kept = 0;
  for (const auto& arg : hand_over.args) {
    // Stops at the first argument that does not fit, even if a later one would, so the kept ones
    // are an unbroken start of the list.
    if (size + kLengthBytes + arg.size() > kHandOverMaxBytes) break;
    size += kLengthBytes + arg.size();
    ++kept;
  }
  std::string out;
  out.reserve(size);
  out.append(kMagic);
  put_u32(out, static_cast<std::uint32_t>(kept));
  put_u64(out, id);
  put_string(out, hand_over.cwd);
  for (std::size_t i = 0; i < kept; ++i) put_string(out, hand_over.args[i]);
  return out;
}

std::optional<HandOverMessage> decode_hand_over(std::string_view bytes) {
  if (bytes.size() > kHandOverMaxBytes) return std::nullopt;
  Reader in(bytes);
  if (!in.take(kMagic)) return std::nullopt;
  auto count = in.u32();
  if (!count || *count == 0) return std::nullopt;
  // Each argument needs at least its length field; this bounds the reserve.
  if (*count > bytes.size() / kLengthBytes) return std::nullopt;
  auto id = in.u64();
  if (!id) return std::nullopt;
  HandOver hand_over;
  auto cwd = in.string();
  if (!cwd) return std::nullopt;
  hand_over.cwd = std::move(*cwd);
  hand_over.args.reserve(*count);
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto arg = in.string();
    if (!arg) return std::nullopt;
    hand_over.args.push_back(std::move(*arg));
  }
  if (!in.done()) return std::nullopt;
  return HandOverMessage{*id, std::move(hand_over)};
}

// Entries expire once they are exactly kRemembered old. A repeated id does not renew its time, so
// seen_ stays ordered by age and both expiry and the size limit can drop from the front.
bool RecentHandOvers::first_time(std::uint64_t id, Clock::time_point now) {
  while (!seen_.empty() && now - seen_.front().second >= kRemembered) seen_.pop_front();
  for (const auto& [seen_id, when] : seen_) {
    if (seen_id == id) return false;
  }
  if (seen_.size() >= kMaxIds) seen_.pop_front();
  seen_.emplace_back(id, now);
  return true;
}

}  // namespace kelvora::shell
