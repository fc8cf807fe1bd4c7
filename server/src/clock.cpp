/*
 * Reads the clock and converts between times, dates and text. Stamps are in UTC, while
 * LocalDateTime holds the process's local wall time to the minute and carries no zone. Arithmetic
 * on it is therefore plain calendar arithmetic, in which a day has 1440 minutes.
 */
#include <kelvora/server/clock.h>

#include <cstdio>
#include <ctime>

namespace kelvora {

using namespace std::chrono;

std::int64_t unix_now() { return duration_cast<seconds>(system_clock::now().time_since_epoch()).count(); }

std::string utc_stamp(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

LocalDateTime local_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  // std::tm counts years from 1900 and months from 0, hence the two offsets.
  return {year_month_day{year{tm.tm_year + 1900}, month{static_cast<unsigned>(tm.tm_mon + 1)},
                         day{static_cast<unsigned>(tm.tm_mday)}},
          tm.tm_hour, tm.tm_min};
}

std::string format_date(year_month_day date) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return buffer;
}

std::string format_local(const LocalDateTime& when) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "T%02d:%02d:00", when.hour, when.minute);
  return format_date(when.date) + buffer;
}

std::optional<LocalDateTime> parse_local(std::string_view text) {
  // Either "2024-05-01T09:30" or the same with ":00" behind it. The fixed sizes keep every index
  // below in range.
  if (text.size() != 16 && text.size() != 19) return std::nullopt;
  auto digits = [&](std::size_t at, std::size_t count) -> std::optional<int> {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':') return std::nullopt;
  // Seconds must be valid but are then dropped, as LocalDateTime has no place for them.
  if (text.size() == 19 && (text[16] != ':' || !digits(17, 2) || *digits(17, 2) > 59)) return std::nullopt;
  auto y = digits(0, 4), m = digits(5, 2), d = digits(8, 2), h = digits(11, 2), min = digits(14, 2);
  if (!y || !m || !d || !h || !min || *h > 23 || *min > 59) return std::nullopt;
  year_month_day date{year{*y}, month{static_cast<unsigned>(*m)}, day{static_cast<unsigned>(*d)}};
  // Refuses days the month does not have, such as 2023-02-29.
  if (!date.ok()) return std::nullopt;
  return LocalDateTime{date, *h, *min};
}

std::string month_key(const LocalDateTime& when) { return format_date(when.date).substr(0, 7); }

year_month_day add_days(year_month_day date, int days) {
  // Counting in days since the epoch carries over month ends and leap years: 2024-02-28 plus 2 is
  // 2024-03-01.
  return year_month_day{sys_days{date} + std::chrono::days{days}};
}

LocalDateTime add_minutes(const LocalDateTime& when, int minutes) {
  int total = when.hour * 60 + when.minute + minutes;
  // Rounds towards the earlier day, since plain division would round towards zero. 00:30 minus 60
  // gives total -30, a shift of -1, then 1410 minutes: 23:30 the day before.
  int day_shift = total >= 0 ? total / 1440 : -((-total + 1439) / 1440);
  total -= day_shift * 1440;
  return {add_days(when.date, day_shift), total / 60, total % 60};
}

}  // namespace kelvora
