// Finds a spoken date and time in a Turkish sentence: "yarın saat 10",
// "pazartesi 14:30", "15 Ocak", "akşam 7'de".
#pragma once

#include <optional>
#include <string_view>

#include <kelvora/server/clock.h>

namespace kelvora::analysis {

struct When {
  std::optional<std::chrono::year_month_day> date;
  std::optional<int> hour;
  int minute = 0;
};

// Nothing when the sentence names neither a day nor a time. Days are resolved
// against `now`: weekdays and "15 Ocak" mean the next such day from today on
// (a weekday never means today itself).
std::optional<When> find_when(std::string_view sentence, const LocalDateTime& now);

// The moment a When stands for: a day without time means 09:00; a time without
// day means today, or tomorrow when that time has already passed.
LocalDateTime resolve(const When& when, const LocalDateTime& now);

}  // namespace kelvora::analysis
