/*
 * Checks how a model file is told apart as one of the generated test models, and what the start-up
 * line says about it. The first test damages copies of the mini model in a scratch folder and adds
 * paths that are no regular file, then runs all of them through one table.
 */
#include <kelvora/stt/model_origin.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>

#include <gtest/gtest.h>

#include "model_files.h"

namespace kelvora::stt {
namespace {

TEST(ModelOrigin, TellsTheGeneratedModelsFromOtherFiles) {
  testing::ScratchDir dir("kelvora-model-origin");
  std::vector<char> renamed = testing::read_bytes(testing::mini_model());
  // The marker word's bytes, wherever they sit, spelled differently.
  const std::string marker(modelgen::kTestModelWords[0]);
  const auto at = std::search(renamed.begin(), renamed.end(), marker.begin(), marker.end());
  // Guards the write below: without a match, at would be the end iterator.
  ASSERT_NE(at, renamed.end());
  *(at + 1) = 'k';
  testing::write_bytes(dir.path() / "renamed.bin", renamed);
  std::vector<char> cut = testing::read_bytes(testing::mini_model());
  // Half the size when the model has 60000 bytes or fewer, so the copy is shorter than the
  // original at either size.
  cut.resize(cut.size() > 60000 ? 60000 : cut.size() / 2);
  testing::write_bytes(dir.path() / "cut.bin", cut);
#ifndef _WIN32
  // Nobody opens the write end, so a plain blocking open for reading would hang the test here.
  ASSERT_EQ(mkfifo((dir.path() / "fifo.bin").c_str(), 0600), 0);
#endif

  const struct {
    const char* name;
    std::filesystem::path path;
    bool test_model;
  } cases[] = {
      {"mini test model", testing::mini_model(), true},
      {"tiny test model", testing::test_model(modelgen::kTinyTestModel), true},
      {"another word at the marker's place", dir.path() / "renamed.bin", false},
      {"cut off before the vocabulary", dir.path() / "cut.bin", false},
      {"missing", dir.path() / "missing.bin", false},
#ifndef _WIN32
      {"a FIFO, which must not block", dir.path() / "fifo.bin", false},
#endif
      {"a folder", dir.path(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_generated_test_model(c.path), c.test_model);
  }
}

TEST(ModelOrigin, TheStartUpLineNamesTheModelAndWarnsOfATestModel) {
  const std::string test_line = model_in_use_line(testing::mini_model());
  EXPECT_EQ(test_line.find('\n'), std::string::npos);
  EXPECT_NE(test_line.find(testing::mini_model().string()), std::string::npos);
  EXPECT_NE(test_line.find("TEST model"), std::string::npos);
  // The whole line is compared, so an ordinary path must come without the warning.
  EXPECT_EQ(model_in_use_line("/nowhere/ggml-tiny.bin"), "kelvora: speech model: /nowhere/ggml-tiny.bin");
}

}  // namespace
}  // namespace kelvora::stt
