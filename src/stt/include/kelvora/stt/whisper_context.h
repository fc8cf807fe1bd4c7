#pragma once

#include <memory>

struct whisper_context;

namespace kelvora::stt {

// The loaded recogniser; released with whisper_free when the last holder goes.
// Apart from the speech record so that the loader, which makes one, and the
// record, which holds one, need not know each other.
using WhisperContext = std::shared_ptr<whisper_context>;

}  // namespace kelvora::stt
