/*
 * Checks how recognised segments become one text, and the UTF-8 test that tells whole characters
 * from broken ones. Segments are trimmed and joined with a space, and one with malformed bytes is
 * left out.
 */
#include <kelvora/stt/segment_text.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelvora::stt {
namespace {

TEST(JoinSegmentTexts, JoinsTrimmedSegmentsWithOneSpace) {
  struct Case {
    const char* name;
    std::vector<std::string_view> segments;
    std::string text;
  };
  // For bir, a lone space and iki, the middle segment trims to nothing but still gets its
  // separator, hence two spaces. A malformed segment is dropped whole, its valid g included, and
  // adds no separator, hence one.
  const Case cases[] = {
      {"no segments", {}, ""},
      {"leading spaces", {" Merhaba", " dünya"}, "Merhaba dünya"},
      {"a lone space keeps its separator", {"bir", " ", "iki"}, "bir  iki"},
      {"empty first segment adds no separator", {" ", "bir"}, "bir"},
      {"trailing empty segment is trimmed off", {"bir", ""}, "bir"},
      {"Unicode white space", {"\u00A0\u3000bir\u2009\n", "\u0085iki\t\u2028"}, "bir iki"},
      {"cut multi-byte character drops the segment", {"bir", "g\xC3", "iki"}, "bir iki"},
      {"only invalid segments", {"\xFF", "\xC0\xAF"}, ""},
      {"inner white space is kept", {"  çok   güzel  "}, "çok   güzel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(join_segment_texts(c.segments), c.text);
  }
}

TEST(IsValidUtf8, RejectsMalformedSequences) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  // The surrogate bytes decode to U+D800 and F4 90 80 80 to 0x110000, one past the limit. E2
  // announces three bytes, but only two are there.
  const Case cases[] = {
      {"", true},
      {"ğüşıöç", true},
      {"\xF0\x9F\x8E\x99", true},   // U+1F399
      {"\xC3", false},              // truncated
      {"\xC0\xAF", false},          // overlong '/'
      {"\xE0\x80\xAF", false},      // overlong 3-byte
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\x80", false},              // lone continuation
      {"a\xE2\x82", false},         // cut at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bytes));
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
}

}  // namespace
}  // namespace kelvora::stt
