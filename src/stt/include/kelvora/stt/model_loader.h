#pragma once

#include <filesystem>

#include <whisper.h>

#include <kelvora/common/result.h>
#include <kelvora/stt/whisper_context.h>

namespace kelvora::stt {

inline constexpr const char* kLoadFailed = "Failed to create a new whisper context.";
inline constexpr const char* kLoadFailedPrefix = "whisper modeli yüklenemedi:";

// The recogniser's context parameters: processor only, no flash attention,
// no token-level timestamps.
whisper_context_params recogniser_context_params();

// Loads the model once, without a working state: the file is mapped, checked
// and handed to whisper.cpp from the same memory. Any fault (missing, not a
// regular file, unreadable, damaged, or rejected by the library) gives
// kLoadFailed.
Result<WhisperContext> load_model(const std::filesystem::path& model_path);

}  // namespace kelvora::stt
