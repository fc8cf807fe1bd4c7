/*
 * Gives the model tests their files: paths of the generated models, whole-file reads and writes in
 * binary, and a scratch folder that lives as long as its object.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <kelvora/stt/test_model_text.h>

namespace kelvora::stt::testing {

inline std::filesystem::path test_model(std::string_view name) {
  return std::filesystem::path(KELVORA_TEST_MODEL_DIR) / name;
}

inline std::filesystem::path mini_model() { return test_model(modelgen::kMiniTestModel); }

inline std::vector<char> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<char>& bytes) {
  // Truncating lets a test write a shorter file over a longer one at the same path.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fresh folder under the system's temporary directory, removed afterwards.
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view name) {
    std::random_device rd;
    // The random number keeps runs that overlap out of each other's folder.
    path_ = std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    // With an error code, a failed removal is ignored instead of thrown from the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would delete the folder while the other object still uses it.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace kelvora::stt::testing
