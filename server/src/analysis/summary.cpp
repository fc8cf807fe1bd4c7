#include "summary.h"

#include "text/turkish.h"

namespace kelvora::analysis {

namespace {
constexpr std::size_t short_sentence_bytes = 80;
constexpr std::size_t max_summary_chars = 240;
}  // namespace

std::string summarize(std::string_view text) {
  auto parts = text::sentences(text);
  if (parts.empty()) return "";
  std::string summary = parts[0];
  if (summary.size() < short_sentence_bytes && parts.size() > 1) summary += " " + parts[1];
  return text::shorten(summary, max_summary_chars);
}

}  // namespace kelvora::analysis
