#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kelvora::stt {

// Walks a whisper.cpp ggml model file the way the library's loader will and
// reports the first structural fault (header, mel filters, vocabulary, each
// tensor's header and size, missing or trailing data), or nothing when the
// file is sound. whisper.cpp accepts truncated or short files and aborts
// later, so a file is checked before it is handed over.
std::optional<std::string> find_model_fault(const std::filesystem::path& model_path);

}  // namespace kelvora::stt
