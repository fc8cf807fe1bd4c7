// The whisper.cpp a tree runs must be the one built from the vendored files:
// a stale shared build, a system libwhisper found first or another tree's
// build would otherwise test a version nobody meant.
#include <whisper.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace {

TEST(WhisperBuild, IsTheVendoredVersion) { EXPECT_STREQ(whisper_version(), KELVORA_WHISPER_VERSION); }

#ifndef _WIN32
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(WhisperBuild, IsTheSharedBuildOfTheVendoredFiles) {
  Dl_info library{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&whisper_version), &library), 0);
  const auto loaded = std::filesystem::canonical(library.dli_fname);
  EXPECT_EQ(loaded, std::filesystem::canonical(KELVORA_WHISPER_LIBRARY));

  // The build folder keeps the manifest its libraries were built from.
  const auto built_from = file_text(loaded.parent_path().parent_path() / "upstream.sha256");
  ASSERT_FALSE(built_from.empty());
  EXPECT_EQ(built_from, file_text(KELVORA_WHISPER_MANIFEST));
}
#endif

}  // namespace
