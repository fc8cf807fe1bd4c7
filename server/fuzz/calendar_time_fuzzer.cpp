// The local analysis of a note's text: spoken dates and times, the calendar
// candidate and the tasks, and the date-time fields of calendar events.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <kelvora/server/clock.h>

#include "analysis/calendar_candidate.h"
#include "analysis/tasks.h"
#include "analysis/when.h"

using namespace kelvora;

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

bool is_stamp(const std::string& text) { return parse_local(text).has_value(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // A fixed "now" near a year's end, so day arithmetic crosses months and years.
  const LocalDateTime now{std::chrono::year{2025} / 12 / 30, 22, 45};

  if (auto when = analysis::find_when(text, now)) {
    LocalDateTime at = analysis::resolve(*when, now);
    check(at.date.ok());
    check(at.hour >= 0 && at.hour < 24 && at.minute >= 0 && at.minute < 60);
    check(is_stamp(format_local(at)));
  }
  if (auto candidate = analysis::find_calendar_candidate(text, now)) {
    // Both ends are stamps the calendar route itself accepts, the end after the start.
    check(is_stamp(candidate->start) && is_stamp(candidate->end));
    check(candidate->start < candidate->end);
  }
  for (const auto& task : analysis::extract_tasks(text, now)) {
    check(!task.content.empty());
    if (task.due_date) check(is_stamp(*task.due_date + "T00:00"));
  }
  if (auto parsed = parse_local(text)) {
    check(parsed->date.ok());
    check(parse_local(format_local(*parsed)).has_value());
  }
  return 0;
}
