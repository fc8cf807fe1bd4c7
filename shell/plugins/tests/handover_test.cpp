/*
 * Checks the hand-over encoder and decoder against each other. What fits must come back unchanged,
 * an oversized list is cut short, and damaged bytes give no result. Most of the bad messages are
 * one valid encoding with a single part altered.
 */
#include <gtest/gtest.h>

#include "handover.h"

namespace {

TEST(HandOverWire, RoundTripsEveryByteOfEveryArgument) {
  const std::vector<shell::HandOver> cases = {
      {{"/usr/bin/kelvora-desktop"}, ""},
      {{"/app", "kelvora://auth/google?ticket=x", "", " spaced ", "ünï\xff\x01"}, "/home/ü"},
  };
  for (const auto& h : cases) EXPECT_EQ(shell::decode_hand_over(shell::encode_hand_over(h)), h);
}

TEST(HandOverWire, KeepsLeadingArgumentsThatFitTheLimit) {
  // The third argument alone fills the limit, so encoding stops there. "after" would fit but is
  // dropped too: what remains is a leading run without gaps.
  shell::HandOver big{{"/app", "kelvora://x", std::string(shell::kHandOverMaxBytes, 'a'), "after"}, "/"};
  auto decoded = shell::decode_hand_over(shell::encode_hand_over(big));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->args, (std::vector<std::string>{"/app", "kelvora://x"}));
}

TEST(HandOverWire, RejectsMalformedMessages) {
  const std::string valid = shell::encode_hand_over({{"/app", "x"}, "/"});
  // Puts a chosen count into bytes 4 to 7, behind the four-byte "KLVH", and keeps the rest from
  // byte 8 on.
  auto with_count = [&](std::string count) { return "KLVH" + count + valid.substr(8); };
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"wrong magic", "KLVX" + valid.substr(4)},
      {"no arguments", with_count(std::string("\0\0\0\0", 4))},
      {"more arguments than bytes", with_count(std::string("\xff\xff\xff\xff", 4))},
      {"truncated", valid.substr(0, valid.size() - 1)},
      {"trailing bytes", valid + '\0'},
      {"NUL inside an argument", shell::encode_hand_over({{"/app", std::string("a\0b", 3)}, "/"})},
      {"over the size limit", std::string(shell::kHandOverMaxBytes + 1, 'K')},
  };
  for (const auto& [name, bytes] : cases) EXPECT_FALSE(shell::decode_hand_over(bytes)) << name;
}

}  // namespace
