// Why a model file is no model, as the start-up failure's window names it:
// each cause from a small file that shows it.
#include <kelvora/stt/model_diagnosis.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "model_files.h"

namespace kelvora::stt {
namespace {

namespace fs = std::filesystem;
using testing::mini_model;
using testing::read_bytes;
using testing::ScratchDir;
using testing::write_bytes;

TEST(DiagnoseModelFile, NamesTheCauseOfEachKindOfBadFile) {
  ScratchDir dir("kelvora-diagnosis");
  const std::vector<char> model = read_bytes(mini_model());
  const auto prefix = [&](std::size_t n) { return std::vector<char>(model.begin(), model.begin() + n); };
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
    ModelFileProblem problem;
  } cases[] = {
      {"a sound model", [&](const fs::path& p) { write_bytes(p, model); }, ModelFileProblem::kNone},
      {"nothing there", [](const fs::path&) {}, ModelFileProblem::kMissing},
      // Where links cannot be made (Windows without the right, Wine), there is
      // no such file to meet: it is missing, as the case says.
      {"a link to nothing",
       [&](const fs::path& p) {
         std::error_code unsupported;
         fs::create_symlink(dir.path() / "gone.bin", p, unsupported);
       },
       ModelFileProblem::kMissing},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, ModelFileProblem::kNotRegularFile},
      {"an empty file", [](const fs::path& p) { write_bytes(p, {}); }, ModelFileProblem::kCutShort},
      {"the first 4 KiB", [&](const fs::path& p) { write_bytes(p, prefix(4096)); }, ModelFileProblem::kCutShort},
      {"all but its last byte", [&](const fs::path& p) { write_bytes(p, prefix(model.size() - 1)); },
       ModelFileProblem::kCutShort},
      {"text", [](const fs::path& p) { write_bytes(p, std::vector<char>(6000, 'a')); }, ModelFileProblem::kDamaged},
      {"another format's magic",
       [&](const fs::path& p) {
         auto other = model;
         other[0] ^= 0x20;
         write_bytes(p, other);
       },
       ModelFileProblem::kDamaged},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir.path() / ("case-" + std::to_string(i++) + ".bin");
    c.make(file);
    EXPECT_EQ(diagnose_model_file(file), c.problem);
  }
}

}  // namespace
}  // namespace kelvora::stt
