/*
 * Prepares folded text for the trigram index and for LIKE: stored texts go through trigram_text,
 * search texts through indexable and contains_pattern.
 */
#include "search_text.h"

#include <kelvora/server/text/turkish.h>

namespace kelvora::store::postgres {

namespace {

constexpr std::string_view kReplacement = "\xef\xbf\xbf";

}  // namespace

std::optional<std::string> trigram_text(std::string_view folded) {
  if (!text::valid_utf8(folded)) return std::nullopt;
  std::string out;
  out.reserve(folded.size());
  for (char c : folded) {
    if (c == '\0')
      out += kReplacement;
    else
      out += c;
  }
  return out;
}

bool indexable(std::string_view folded) {
  return text::valid_utf8(folded) && folded.find('\0') == std::string_view::npos &&
         folded.find(kReplacement) == std::string_view::npos;
}

std::string contains_pattern(std::string_view text) {
  std::string pattern = "%";
  for (char c : text) {
    // Escapes the wildcards and the escape character itself, so "5%_a" becomes "%5\%\_a%" and
    // matches only that literal text.
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

}  // namespace kelvora::store::postgres
