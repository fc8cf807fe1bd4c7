// Time as the service needs it: Unix seconds for expiry, UTC stamps for
// records, and the machine's local calendar for "today" and spoken dates.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvora {

struct LocalDateTime {
  std::chrono::year_month_day date;
  int hour = 0;
  int minute = 0;
};

std::int64_t unix_now();
// "2025-01-15T10:00:00Z"
std::string utc_stamp(std::int64_t unix_seconds);
LocalDateTime local_now();

// "2025-01-15"
std::string format_date(std::chrono::year_month_day date);
// "2025-01-15T10:00:00", no zone: the pages read it as local time.
std::string format_local(const LocalDateTime& when);
// Accepts "YYYY-MM-DDTHH:MM" and "YYYY-MM-DDTHH:MM:SS" (seconds dropped).
std::optional<LocalDateTime> parse_local(std::string_view text);
// "2025-01": the key of the AI quota month.
std::string month_key(const LocalDateTime& when);

std::chrono::year_month_day add_days(std::chrono::year_month_day date, int days);
LocalDateTime add_minutes(const LocalDateTime& when, int minutes);

}  // namespace kelvora
