#pragma once

#include <filesystem>
#include <istream>
#include <string>

namespace kelvora::stt {

// True when the file is one of the project's generated test models (they
// carry their test sentence's first word at a fixed vocabulary id), which
// recognise nothing but say fixed sentences.
bool is_generated_test_model(const std::filesystem::path& model_path);
bool is_generated_test_model(std::istream& model);

// The one start-up line that names the model in use; loud when it is a
// generated test model.
std::string model_in_use_line(const std::filesystem::path& model_path);

}  // namespace kelvora::stt
