// The embedded asset table mirrors its source folder exactly.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <kelvora/shell/assets.h>

namespace mirror {
kelvora::shell::AssetTable embedded_assets();
}

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  // Binary mode keeps Windows from turning CR LF into LF, which would break the byte comparison.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(AssetTable, MirrorsTheFolderByteForByte) {
  const fs::path root = KELVORA_MIRROR_DIR;
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Builds the table's key form, with forward slashes on every platform: css/a.css under the
    // root becomes "/css/a.css".
    if (entry.is_regular_file()) on_disk.insert("/" + entry.path().lexically_relative(root).generic_string());
  }
  auto table = mirror::embedded_assets();
  std::set<std::string> embedded;
  for (const auto& asset : table.entries()) embedded.insert(std::string(asset.key));
  // Catches files missing from the table as well as entries whose file is gone.
  ASSERT_EQ(embedded, on_disk);

  for (const auto& key : on_disk) {
    const kelvora::shell::Asset* asset = table.find(key);
    ASSERT_NE(asset, nullptr) << key;
    auto bytes = kelvora::shell::AssetTable::decompress(*asset);
    ASSERT_TRUE(bytes.ok()) << key;
    // The leading "/" must go: joining root with an absolute path would discard root.
    EXPECT_EQ(*bytes, read_file(root / key.substr(1))) << key;
    // Tiny or incompressible files can grow under Brotli, hence the 16 bytes of slack.
    EXPECT_LT(asset->brotli.size(), asset->size + 16) << key;
  }
  EXPECT_EQ(table.find("/missing.html"), nullptr);
  EXPECT_EQ(table.find("index.html"), nullptr);  // keys always start with "/"
}

}  // namespace
