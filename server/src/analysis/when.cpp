/*
 * Reads a day and an hour out of one Turkish sentence and turns them into a concrete local moment.
 * find_when folds the sentence, takes out a clock time such as "14:30" first, then walks the
 * remaining words once, collecting a date, an hour and a part of the day. The part of the day
 * corrects the hour after the walk, so it may stand before or after it. resolve then fills in
 * whichever of day or hour is absent.
 */
#include "when.h"

#include <array>
#include <regex>
#include <string>
#include <vector>

#include <kelvora/server/text/turkish.h>

namespace kelvora::analysis {

namespace {

using namespace std::chrono;

// Endings a day or month name may carry ("pazartesiye", "ocakta", "cumaya").
bool is_name_with_suffix(const std::string& word, std::string_view name) {
  static const std::array<std::string_view, 33> kSuffixes = {
      "",    "a", "e", "ya", "ye", "da", "de", "ta", "te", "ın",  "in",  "un",   "ün",   "ki", "dan", "den", "tan",
      "ten", "ı", "i", "yı", "yi", "sı", "si", "na", "ne", "nda", "nde", "ndan", "nden", "nı", "ni",  "nın"};
  // A word shorter than the name compares unequal here, so the substr below stays in range.
  if (word.compare(0, name.size(), name) != 0) return false;
  std::string_view rest = std::string_view(word).substr(name.size());
  // The whole rest must equal a listed suffix: "ocakta" leaves "ta" and matches, while "pazartesi"
  // leaves "tesi" after "pazar" and does not.
  for (auto suffix : kSuffixes) {
    if (rest == suffix) return true;
  }
  return false;
}

std::optional<int> number(const std::string& word) {
  // Four digits at most keep the value within 9999, enough for a year and far from overflow.
  if (word.empty() || word.size() > 4) return std::nullopt;
  int value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<unsigned> month_of(const std::string& word) {
  static const std::array<std::string_view, 12> kMonths = {"ocak",   "şubat",   "mart",  "nisan", "mayıs", "haziran",
                                                           "temmuz", "ağustos", "eylül", "ekim",  "kasım", "aralık"};
  for (unsigned i = 0; i < kMonths.size(); ++i) {
    if (is_name_with_suffix(word, kMonths[i])) return i + 1;
  }
  return std::nullopt;
}

// Numbers run from 0 for Sunday to 6 for Saturday, as in weekday::c_encoding(), which find_when
// subtracts from them.
std::optional<unsigned> weekday_of(const std::string& word) {
  // Longer names first: "pazartesi" begins with "pazar", "cumartesi" with "cuma".
  static const std::array<std::pair<std::string_view, unsigned>, 7> kDays = {
      {{"pazartesi", 1}, {"cumartesi", 6}, {"pazar", 0}, {"salı", 2}, {"çarşamba", 3}, {"perşembe", 4}, {"cuma", 5}}};
  for (auto [name, index] : kDays) {
    if (is_name_with_suffix(word, name)) return index;
  }
  return std::nullopt;
}

bool is_hour_suffix(const std::string& word) {
  static const std::array<std::string_view, 12> kSuffixes = {"da", "de", "ta",  "te",  "a",   "e",
                                                             "ya", "ye", "dan", "den", "tan", "ten"};
  for (auto suffix : kSuffixes) {
    if (word == suffix) return true;
  }
  return false;
}

// A number word, bare or with an hour ending: "on", "onda", "üçte", "ikiye".
std::optional<int> number_word(const std::string& word) {
  static const std::array<std::pair<std::string_view, int>, 10> kNumbers = {{{"bir", 1},
                                                                             {"iki", 2},
                                                                             {"üç", 3},
                                                                             {"dört", 4},
                                                                             {"beş", 5},
                                                                             {"altı", 6},
                                                                             {"yedi", 7},
                                                                             {"sekiz", 8},
                                                                             {"dokuz", 9},
                                                                             {"on", 10}}};
  // What follows the name must be empty or an hour suffix: "ikiye" gives 2, but "birlikte" leaves
  // "likte" and is rejected.
  for (auto [name, value] : kNumbers) {
    if (!word.starts_with(name)) continue;
    std::string rest = word.substr(name.size());
    if (rest.empty() || is_hour_suffix(rest)) return value;
  }
  return std::nullopt;
}

// A spelled-out hour after "saat": "saat onda", "saat on birde".
std::optional<int> spoken_hour(const std::string& first, const std::string& second) {
  auto h = number_word(first);
  // Only a bare "on" can go on to a unit; "onda" already carries its ending. "on birde" gives 10 +
  // 1 = 11 and "on iki" gives 12, while a unit above 2 is ignored and the hour stays 10.
  if (h == 10 && first == "on") {
    if (auto unit = number_word(second); unit && *unit <= 2) return 10 + *unit;
  }
  return h;
}

enum class Period { kNone, kMorning, kNoon, kAfternoon, kEvening, kNight };

// Moves a 12-hour reading to the 24-hour clock: evening 7 becomes 19, noon 1 becomes 13, night 11
// becomes 23. Night 2 stays 2, being after midnight, and hours from 12 up are left alone.
int apply_period(int hour, Period period) {
  switch (period) {
    case Period::kAfternoon:
    case Period::kEvening:
      return hour < 12 ? hour + 12 : hour;
    case Period::kNoon:
      return hour >= 1 && hour <= 6 ? hour + 12 : hour;
    case Period::kNight:
      return hour >= 6 && hour < 12 ? hour + 12 : hour;
    default:
      return hour;
  }
}

std::optional<year_month_day> day_month(int d, unsigned m, std::optional<int> y, const LocalDateTime& now) {
  year_month_day date{y ? year{*y} : now.date.year(), month{m}, day{static_cast<unsigned>(d)}};
  // Without a spoken year a past date moves to the next one: on 2025-03-10, "15 ocak" becomes
  // 2026-01-15. A spoken year is kept even when it lies in the past.
  if (!y && date.ok() && sys_days{date} < sys_days{now.date}) {
    date = year_month_day{now.date.year() + years{1}, month{m}, day{static_cast<unsigned>(d)}};
  }
  // Tested after the move, since 29 February may exist this year but not in the next; 31 February
  // fails here too.
  if (!date.ok()) return std::nullopt;
  return date;
}

}  // namespace

std::optional<When> find_when(std::string_view sentence, const LocalDateTime& now) {
  std::string folded = text::fold(sentence);
  When when;

  // "14:30" or "14.30", but not part of a date such as "15.01.2026".
  static const std::regex kClockTime(R"((^|[^0-9.:/])([01]?[0-9]|2[0-3])[:.]([0-5][0-9])(?![0-9]|[.:/][0-9]))");
  std::smatch match;
  // Takes the first clock time. The pattern bounds it to 23:59, so both stoi calls get one or two
  // digits.
  if (std::regex_search(folded, match, kClockTime)) {
    when.hour = std::stoi(match[2].str());
    when.minute = std::stoi(match[3].str());
    // Blank the time out so its digits are not read again as an hour.
    folded = match.prefix().str() + " " + match.suffix().str();
  }

  // "10da" as well as "10'da": split a number from the suffix glued to it.
  std::vector<std::string> words;
  for (auto& w : text::words(folded)) {
    std::size_t digits = w.find_first_not_of("0123456789");
    // Zero means the word starts with a letter and npos that it is all digits; both stay whole.
    if (digits != 0 && digits != std::string::npos) {
      words.push_back(w.substr(0, digits));
      words.push_back(w.substr(digits));
    } else {
      words.push_back(std::move(w));
    }
  }
  Period period = Period::kNone;
  // Past the last word this gives an empty string, which none of the tests below accept.
  auto next = [&](std::size_t i) -> std::string { return i + 1 < words.size() ? words[i + 1] : std::string(); };

  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // A later period word replaces an earlier one. "öğleden sonra" has to be tested before the
    // "öğle" prefix, which would otherwise make it noon.
    if (w.starts_with("sabah"))
      period = Period::kMorning;
    else if (w == "öğleden" && next(i) == "sonra")
      period = Period::kAfternoon;
    else if (w.starts_with("öğle"))
      period = Period::kNoon;
    else if (w.starts_with("akşam"))
      period = Period::kEvening;
    else if (w.starts_with("gece"))
      period = Period::kNight;

    // The first date found wins. "yarından sonra" is tested before the "yarın" prefix, which would
    // otherwise make it tomorrow.
    if (!when.date) {
      if (w.starts_with("bugün")) {
        when.date = now.date;
      } else if (w == "yarından" && next(i) == "sonra") {
        when.date = add_days(now.date, 2);
      } else if (w.starts_with("yarın")) {
        when.date = add_days(now.date, 1);
      } else if (w == "öbürgün" || (w == "öbür" && next(i).starts_with("gün"))) {
        when.date = add_days(now.date, 2);
      } else if (auto wd = weekday_of(w)) {
        unsigned today = weekday{sys_days{now.date}}.c_encoding();
        // Adding 7 keeps the unsigned difference from going below zero: from Wednesday (3) to
        // Monday (1) is (1 + 7 - 3) % 7 = 5 days. Zero means the same weekday and becomes a full
        // week.
        int ahead = static_cast<int>((*wd + 7 - today) % 7);
        when.date = add_days(now.date, ahead == 0 ? 7 : ahead);
      } else if (auto d = number(w); d && *d >= 1 && *d <= 31) {
        if (auto m = month_of(next(i))) {
          std::optional<int> y;
          if (i + 2 < words.size()) {
            // The lower bound keeps an hour or a count after the month from being taken as the
            // year.
            if (auto n = number(words[i + 2]); n && *n >= 1900) y = n;
          }
          when.date = day_month(*d, *m, y, now);
          // Steps over the month word. An impossible day leaves the date empty, so a later word
          // can still set it.
          i += 1;
          continue;
        }
      }
    }
    // Skipped once a clock time or an earlier word gave the hour. A bare number counts after
    // "saat" or before an hour suffix, so "3 elma" sets nothing.
    if (!when.hour) {
      if (w == "saat") {
        if (auto h = number(next(i)); h && *h <= 23)
          when.hour = h;
        else if (auto spoken = spoken_hour(next(i), i + 2 < words.size() ? words[i + 2] : std::string()))
          when.hour = spoken;
      } else if (auto h = number(w); h && *h <= 23 && is_hour_suffix(next(i))) {
        when.hour = h;
      }
    }
  }
  if (!when.date && !when.hour) return std::nullopt;
  // Clock times are corrected too: "akşam 7:30" becomes 19:30.
  if (when.hour) when.hour = apply_period(*when.hour, period);
  return when;
}

LocalDateTime resolve(const When& when, const LocalDateTime& now) {
  if (when.date) return {*when.date, when.hour.value_or(9), when.hour ? when.minute : 0};
  int hour = when.hour.value_or(9);
  // Compared in minutes since midnight; the current minute counts as passed, so "saat 10" said at
  // 10:00 means tomorrow.
  bool passed = hour * 60 + when.minute <= now.hour * 60 + now.minute;
  return {passed ? add_days(now.date, 1) : now.date, hour, when.minute};
}

}  // namespace kelvora::analysis
