/*
 * Analyses one waiting transcript per call. process_next passes the store a callback, and the
 * store picks the transcript, runs the callback on its text and records the outcome.
 */
#include "processing.h"

#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "analysis/calendar_candidate.h"
#include "analysis/summary.h"
#include "analysis/tasks.h"

namespace kelvora {

namespace {

store::Findings find(const std::string& text, const LocalDateTime& now) {
  store::Findings found{analysis::summarize(text), std::nullopt, analysis::extract_tasks(text, now)};
  // The candidate is kept as JSON text with title, start and end; without one the field stays
  // nullopt.
  if (auto candidate = analysis::find_calendar_candidate(text, now)) {
    found.calendar_candidate =
        nlohmann::json{{"title", candidate->title}, {"start", candidate->start}, {"end", candidate->end}}.dump();
  }
  return found;
}

}  // namespace

std::optional<std::int64_t> process_next(store::Store& store, const ServiceSettings& settings,
                                         const LocalDateTime& now) {
  // An analysis that throws marks its transcript "failed" rather than
  // leaving it for the next worker to fail on again.
  auto analyse = [&now](const std::string& text) -> std::optional<store::Findings> {
    try {
      return find(text, now);
    } catch (const std::exception& e) {
      std::cerr << "kelvora-server: analysis of a transcript failed: " << e.what() << '\n';
      return std::nullopt;
    }
  };
  // The month used for the quota comes from the caller's local time, while the time stamp is read
  // from the clock here and written in UTC.
  return store.analyse_next(analyse, settings, month_key(now), utc_stamp(unix_now()));
}

}  // namespace kelvora
