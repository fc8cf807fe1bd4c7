/*
 * Looks up assets by binary search, which needs assets_ sorted by key, and unpacks their Brotli
 * data into a buffer of the recorded size.
 */
#include <kelvora/shell/assets.h>

#include <brotli/decode.h>

#include <algorithm>

namespace kelvora::shell {

const Asset* AssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(assets_.begin(), assets_.end(), key,
                             [](const Asset& a, std::string_view k) { return a.key < k; });
  return it != assets_.end() && it->key == key ? &*it : nullptr;
}

Result<std::string> AssetTable::decompress(const Asset& asset) {
  std::string out(asset.size, '\0');
  // Goes in as the buffer's capacity and comes back as the bytes written, so a shorter result is
  // caught too.
  std::size_t decoded = asset.size;
  auto status = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) {
    return failure("asset " + std::string(asset.key) + " is corrupt");
  }
  return out;
}

}  // namespace kelvora::shell
