/*
 * Builds a summary from the first sentence, plus the second when the first is under 80 bytes, cut
 * to 240 characters; a text without sentences gives "".
 */
#include "summary.h"

#include <kelvora/server/text/turkish.h>

namespace kelvora::analysis {

namespace {
constexpr std::size_t kShortSentenceBytes = 80;
constexpr std::size_t kMaxSummaryChars = 240;
}  // namespace

std::string summarize(std::string_view text) {
  auto parts = text::sentences(text);
  if (parts.empty()) return "";
  std::string summary = parts[0];
  if (summary.size() < kShortSentenceBytes && parts.size() > 1) summary += " " + parts[1];
  return text::shorten(summary, kMaxSummaryChars);
}

}  // namespace kelvora::analysis
