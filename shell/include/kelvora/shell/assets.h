#pragma once
// The pages compiled into the executable: a table of Brotli-compressed files
// keyed by "/" + their path relative to the page build's output folder.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <kelvora/shell/result.h>

namespace kelvora::shell {

struct Asset {
  std::string_view key;                  // "/index.html", "/assets/index-abc.js", ...
  std::string_view mime_type;            // chosen from the file name at build time
  std::span<const std::uint8_t> brotli;  // compressed bytes
  std::size_t size;                      // size once decompressed
};

// A view over a generated, sorted array of assets; lookups are binary searches.
class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::span<const Asset> sorted_assets) : assets_(sorted_assets) {}

  std::span<const Asset> entries() const { return assets_; }
  const Asset* find(std::string_view key) const;
  // Decompresses one asset; fails only on a corrupt table.
  static Result<std::string> decompress(const Asset& asset);

 private:
  std::span<const Asset> assets_;
};

}  // namespace kelvora::shell
