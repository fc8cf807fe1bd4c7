#pragma once
// Why a model file that failed to load is no model, for the words the user
// reads: the loader itself answers only that it failed.
#include <filesystem>

namespace kelvora::stt {

enum class ModelFileProblem {
  kNone,            // the file is sound; the library (or its kernels) refused it
  kMissing,         // nothing at the path (or a link to nothing)
  kNotRegularFile,  // a folder, device or pipe
  kUnreadable,      // there, but may not be opened or read
  kCutShort,        // ends before its last tensor (an empty file too)
  kDamaged,         // the bytes are not a whisper.cpp model
};

ModelFileProblem diagnose_model_file(const std::filesystem::path& path);

}  // namespace kelvora::stt
