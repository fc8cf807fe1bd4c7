/*
 * Tests the hand-over wire format and the memory of recent message ids. The wire tests encode a
 * message, sometimes damage the bytes, and check what decoding yields. The id tests pass in their
 * own time points, so expiry is checked without waiting.
 */
#include <gtest/gtest.h>

#include <kelvora/single_instance/handover.h>

namespace {

TEST(HandOverWire, RoundTripsEveryByteOfEveryArgument) {
  const std::vector<kelvora::shell::HandOver> cases = {
      {{"/usr/bin/kelvora-desktop"}, ""},
      {{"/app", "kelvora://auth/google?ticket=x", "", " spaced ", "ünï\xff\x01"}, "/home/ü"},
  };
  const std::uint64_t id = 0x0123456789abcdefULL;
  for (const auto& h : cases)
    EXPECT_EQ(kelvora::shell::decode_hand_over(kelvora::shell::encode_hand_over(h, id)),
              (kelvora::shell::HandOverMessage{id, h}));
}

TEST(HandOverWire, KeepsLeadingArgumentsThatFitTheLimit) {
  // The third argument alone fills the whole limit. "after" would fit but must go as well, because
  // what survives has to be an unbroken leading run.
  kelvora::shell::HandOver big{{"/app", "kelvora://x", std::string(kelvora::shell::kHandOverMaxBytes, 'a'), "after"},
                               "/"};
  auto decoded = kelvora::shell::decode_hand_over(kelvora::shell::encode_hand_over(big, 1));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->hand_over.args, (std::vector<std::string>{"/app", "kelvora://x"}));
}

TEST(HandOverWire, RejectsMalformedMessages) {
  const std::string valid = kelvora::shell::encode_hand_over({{"/app", "x"}, "/"}, 7);
  // Replaces bytes 4 to 7, the count behind the four-byte magic, and keeps the rest. The counts
  // are built with an explicit length because a plain literal would end at its first NUL.
  auto with_count = [&](std::string count) { return "KLVH" + count + valid.substr(8); };
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"wrong magic", "KLVX" + valid.substr(4)},
      {"no arguments", with_count(std::string("\0\0\0\0", 4))},
      {"more arguments than bytes", with_count(std::string("\xff\xff\xff\xff", 4))},
      {"truncated", valid.substr(0, valid.size() - 1)},
      {"cut inside the id", valid.substr(0, 12)},
      {"trailing bytes", valid + '\0'},
      {"NUL inside an argument", kelvora::shell::encode_hand_over({{"/app", std::string("a\0b", 3)}, "/"}, 7)},
      {"over the size limit", std::string(kelvora::shell::kHandOverMaxBytes + 1, 'K')},
  };
  for (const auto& [name, bytes] : cases) EXPECT_FALSE(kelvora::shell::decode_hand_over(bytes)) << name;
}

}  // namespace

namespace {

TEST(RecentHandOvers, ForwardsAnIdOnceWhileRememberedThenForgetsIt) {
  using kelvora::shell::RecentHandOvers;
  RecentHandOvers recent;
  const auto t0 = RecentHandOvers::Clock::time_point{} + std::chrono::hours(1);
  EXPECT_TRUE(recent.first_time(1, t0));
  EXPECT_TRUE(recent.first_time(2, t0));
  // Refused one second before the period ends, accepted exactly at its end. The refusal in between
  // must not renew the entry, or the next check would fail.
  EXPECT_FALSE(recent.first_time(1, t0 + RecentHandOvers::kRemembered - std::chrono::seconds(1)));
  EXPECT_TRUE(recent.first_time(1, t0 + RecentHandOvers::kRemembered));
}

TEST(RecentHandOvers, KeepsAtMostTheNewestIds) {
  using kelvora::shell::RecentHandOvers;
  RecentHandOvers recent;
  const auto now = RecentHandOvers::Clock::time_point{} + std::chrono::hours(1);
  // The inclusive bound inserts kMaxIds + 1 ids, one more than is kept, so id 0 is pushed out
  // while the newest stays.
  for (std::uint64_t id = 0; id <= RecentHandOvers::kMaxIds; ++id) ASSERT_TRUE(recent.first_time(id, now));
  EXPECT_FALSE(recent.first_time(RecentHandOvers::kMaxIds, now));
  EXPECT_TRUE(recent.first_time(0, now));  // the oldest made room
}

}  // namespace
