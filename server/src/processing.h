// The AI work on confirmed transcripts: quota check, summary, tasks and a
// calendar candidate, written as the transcript's note.
#pragma once

#include <cstdint>
#include <optional>

#include <kelvora/server/clock.h>

#include "settings.h"
#include "store/store.h"

namespace kelvora {

// Takes on the next transcript in status "processing" that no other worker
// has, and moves it to "processed", "quota_exceeded" or "failed". Its id;
// nothing when none is waiting.
std::optional<std::int64_t> process_next(store::Store& store, const ServiceSettings& settings,
                                         const LocalDateTime& now);

}  // namespace kelvora
