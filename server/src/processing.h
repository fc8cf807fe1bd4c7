// The AI work on one confirmed transcript: quota check, summary, tasks and a
// calendar candidate, written as the transcript's note.
#pragma once

#include <cstdint>

#include "clock.h"
#include "settings.h"
#include "store/store.h"

namespace kelvora {

// Moves a transcript in status "processing" to "processed", "quota_exceeded"
// or "failed". Transcripts in any other status (or deleted ones) are left alone.
void process_transcript(store::Store& store, std::int64_t transcript_id, const ServiceSettings& settings,
                        const LocalDateTime& now);

}  // namespace kelvora
