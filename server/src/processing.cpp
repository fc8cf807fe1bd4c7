#include "processing.h"

#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "analysis/calendar_candidate.h"
#include "analysis/summary.h"
#include "analysis/tasks.h"

namespace kelvora {

namespace {

// Worked out before the store's write transaction, so that holds only the writes.
store::Findings find(const std::string& text, const LocalDateTime& now) {
  store::Findings found{analysis::summarize(text), std::nullopt, analysis::extract_tasks(text, now)};
  if (auto candidate = analysis::find_calendar_candidate(text, now)) {
    found.calendar_candidate =
        nlohmann::json{{"title", candidate->title}, {"start", candidate->start}, {"end", candidate->end}}.dump();
  }
  return found;
}

}  // namespace

void process_transcript(store::Store& store, std::int64_t transcript_id, const ServiceSettings& settings,
                        const LocalDateTime& now) {
  try {
    auto job = store.analysis_job(transcript_id);
    if (!job) return;
    store.finish_analysis(transcript_id, find(job->raw_text, now), settings, month_key(now), utc_stamp(unix_now()));
  } catch (const std::exception& e) {
    std::cerr << "kelvora-server: analysis of transcript " << transcript_id << " failed: " << e.what() << '\n';
    try {
      store.fail_analysis(transcript_id, utc_stamp(unix_now()));
    } catch (const std::exception& again) {
      std::cerr << "kelvora-server: cannot mark transcript " << transcript_id << " failed: " << again.what() << '\n';
    }
  }
}

}  // namespace kelvora
