// The converter's parts that read the hub's checkpoint and write the ggml
// format: the byte-level vocabulary's alphabet, the safetensors header's
// checks, half-precision rounding against ggml's own, and the mel filterbank
// against values the checkpoint's feature extractor stores.
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <ggml.h>
#include <gtest/gtest.h>

#include "byte_level.h"
#include "half_float.h"
#include "mel_filters.h"
#include "safetensors.h"

namespace kelvora::modelgen {
namespace {

TEST(ByteLevel, DecodesTheAlphabetAndRefusesAnythingElse) {
  struct Case {
    std::string token;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"hello", "hello"},
      {"\xC4\xA0t", " t"},                 // Ġ is the space
      {"\xC4\x80", std::string(1, '\0')},  // Ā is byte 0
      {"\xC5\x83", "\xAD"},                // Ń, the last of the alphabet, is the soft hyphen
      {"\xC3\x83\xC2\xBC", "\xC3\xBC"},    // ü as two byte characters
      {"", ""},                            // id 50256 is empty
      {"\xC5\x84", std::nullopt},          // ń: past the alphabet
      {"\xC2\xAD", std::nullopt},          // the soft hyphen itself stands for nothing
      {" ", std::nullopt},                 // a raw space is not in the alphabet
      {"\xC4", std::nullopt},              // cut in a character
      {"\xC1\xA1", std::nullopt},          // overlong "a"
      {"\xE2\x82\xAC", std::nullopt},      // three-byte character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(byte_level_bytes(c.token), c.bytes) << c.token;
  }
}

TEST(Safetensors, ReadsEntriesAndRefusesBadSpans) {
  const auto one = [](const std::string& entry) { return R"({"__metadata__":{"format":"pt"},"t":)" + entry + "}"; };
  Result<SafetensorsIndex> good =
      parse_safetensors_header(one(R"({"dtype":"F32","shape":[2,3],"data_offsets":[8,32]})"), 32);
  ASSERT_TRUE(good.ok()) << good.error().message;
  ASSERT_EQ(good->size(), 1u);
  EXPECT_EQ(good->at("t").shape, (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(good->at("t").begin, 8u);

  const std::string refused[] = {
      "[]",
      "not json",
      one(R"({"dtype":"F32","shape":[2,3],"data_offsets":[8,33]})"),                              // past the end
      one(R"({"dtype":"F32","shape":[2,3],"data_offsets":[8,28]})"),                              // not its shape
      one(R"({"dtype":"F32","shape":[2,3],"data_offsets":[32,8]})"),                              // backwards
      one(R"({"dtype":"I64","shape":[2],"data_offsets":[0,16]})"),                                // unknown dtype
      one(R"({"dtype":"F32","shape":[-2],"data_offsets":[0,8]})"),                                // negative size
      one(R"({"dtype":"F32","shape":[4294967296,4294967296,4294967296],"data_offsets":[0,0]})"),  // overflows
      one(R"({"dtype":"F32","shape":[2],"data_offsets":[0]})"),                                   // one offset
      one(R"({"dtype":"F32","shape":[2]})"),                                                      // no offsets
      one("7"),
  };
  for (const std::string& header : refused) {
    EXPECT_FALSE(parse_safetensors_header(header, 32).ok()) << header;
  }
}

TEST(HalfFloat, RoundsAsGgmlDoes) {
  // A stride through every bit pattern, with the edges of each range.
  std::vector<std::uint32_t> patterns = {0x00000000, 0x80000000, 0x33000000, 0x33000001, 0x387FC000, 0x38800000,
                                         0x477FE000, 0x477FEFFF, 0x477FF000, 0x7F800000, 0xFF800000, 0x3F800000};
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += 65521)
    patterns.push_back(static_cast<std::uint32_t>(bits));
  for (std::uint32_t bits : patterns) {
    const float value = std::bit_cast<float>(bits);
    if (value != value) continue;  // NaN payloads may differ
    ASSERT_EQ(half_bits(value), ggml_fp32_to_fp16(value)) << std::hex << bits;
  }
  EXPECT_EQ(half_bits(std::bit_cast<float>(0x7FC00000u)) & 0x7E00u, 0x7E00u);  // NaN stays NaN
}

TEST(MelFilters, AreTheFeatureExtractorsNumbers) {
  const std::vector<float> w = slaney_mel_filters(80);
  ASSERT_EQ(w.size(), 80u * kMelFftBins);
  // From openai/whisper-tiny's preprocessor_config.json.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(w[0]), 0x80000000u);  // -0.0, as numpy leaves it
  EXPECT_EQ(w[1], 0.02486259490251541f);
  EXPECT_EQ(w[13 * kMelFftBins + 13], 0.025880683213472366f);
  EXPECT_EQ(w[79 * kMelFftBins + 186], 0.000366741674952209f);
  EXPECT_EQ(w[79 * kMelFftBins + 185], 0.0f);
}

}  // namespace
}  // namespace kelvora::modelgen
