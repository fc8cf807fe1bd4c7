#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <kelvora/server/clock.h>

namespace kelvora::analysis {

struct CalendarCandidate {
  std::string title;
  std::string start;  // local "YYYY-MM-DDTHH:MM:00"
  std::string end;    // one hour after the start
};

// A calendar suggestion from the first sentence that names a day or a time.
std::optional<CalendarCandidate> find_calendar_candidate(std::string_view text, const LocalDateTime& now);

}  // namespace kelvora::analysis
