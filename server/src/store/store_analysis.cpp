// The analysis jobs: confirmed transcripts waiting in "processing". How a
// worker takes one on is the database's (Database::take_job); what it writes
// of the findings is here.
#include "store.h"

namespace kelvora::store {

void Store::finish_job(Statements& s, const Job& job, const std::optional<Findings>& found,
                       const ServiceSettings& settings, const std::string& month, const std::string& now) {
  if (!found) return s.set_transcript_status(job.id, "failed", now);
  if (s.ai_used(job.user_id, month) >= ai_limit(job.plan, settings)) {
    return s.set_transcript_status(job.id, "quota_exceeded", now);
  }
  const std::int64_t note_id = s.insert_note(job.id, job.user_id, *found, now);
  for (const auto& task : found->tasks) s.insert_task(job.user_id, note_id, task, now);
  s.count_ai_use(job.user_id, month);
  s.set_transcript_status(job.id, "processed", now);
}

std::optional<std::int64_t> Store::analyse_next(const Analyse& analyse, const ServiceSettings& settings,
                                                const std::string& month, const std::string& now) {
  return database_->take_job(analyse, [&](Statements& s, const Job& job, const std::optional<Findings>& found) {
    finish_job(s, job, found, settings, month, now);
  });
}

}  // namespace kelvora::store
