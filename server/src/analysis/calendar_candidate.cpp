/*
 * Turns a note into at most one calendar suggestion: sentences are tried in order, and the first
 * one in which find_when finds a day or an hour gives the title and, through resolve, a start with
 * an end sixty minutes later.
 */
#include "calendar_candidate.h"

#include <kelvora/server/text/turkish.h>

#include "when.h"

namespace kelvora::analysis {

namespace {
constexpr int kEventMinutes = 60;
constexpr std::size_t kMaxTitleChars = 80;
}  // namespace

std::optional<CalendarCandidate> find_calendar_candidate(std::string_view text, const LocalDateTime& now) {
  for (const auto& sentence : text::sentences(text)) {
    auto when = find_when(sentence, now);
    if (!when) continue;
    LocalDateTime start = resolve(*when, now);
    return CalendarCandidate{text::shorten(text::without_closing_marks(sentence), kMaxTitleChars), format_local(start),
                             format_local(add_minutes(start, kEventMinutes))};
  }
  return std::nullopt;
}

}  // namespace kelvora::analysis
