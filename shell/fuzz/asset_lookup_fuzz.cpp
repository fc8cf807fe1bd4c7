// Paths the webview asks the app's own scheme for: a page (or a link in it)
// can name any path. Input: the host, a NUL, then the path.
#include <brotli/encode.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <kelvora/shell/engine/asset_response.h>

namespace {

struct Source {
  std::string_view key, mime, text;
};

constexpr std::array<Source, 5> kSources = {{
    {"/assets/index-3f2a.js", "text/javascript", "console.log('kelvora');"},
    {"/assets/index-9c1d.css", "text/css", "body{margin:0}"},
    {"/favicon.svg", "image/svg+xml", "<svg xmlns='http://www.w3.org/2000/svg'/>"},
    {"/images/logo-header.png", "image/png", "\x89PNG\r\n\x1a\n"},
    {"/index.html", "text/html", "<!doctype html><div id=app></div>"},
}};

// A sorted table like the generated one, compressed once.
const kelvora::shell::AssetTable& table() {
  static const std::vector<std::vector<std::uint8_t>> kCompressed = [] {
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& s : kSources) {
      std::vector<std::uint8_t> buf(BrotliEncoderMaxCompressedSize(s.text.size()) + 16);
      std::size_t size = buf.size();
      BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.text.size(),
                            reinterpret_cast<const std::uint8_t*>(s.text.data()), &size, buf.data());
      buf.resize(size);
      out.push_back(std::move(buf));
    }
    return out;
  }();
  static const std::vector<kelvora::shell::Asset> kAssets = [] {
    std::vector<kelvora::shell::Asset> out;
    for (std::size_t i = 0; i < kSources.size(); ++i) {
      out.push_back({kSources[i].key, kSources[i].mime, kCompressed[i], kSources[i].text.size()});
    }
    return out;
  }();
  static const kelvora::shell::AssetTable kTable(kAssets);
  return kTable;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto split = input.find('\0');
  const std::string_view host = split == std::string_view::npos ? "localhost" : input.substr(0, split);
  const std::string_view path = split == std::string_view::npos ? input : input.substr(split + 1);

  const auto response = kelvora::shell::detail::asset_response(table(), host, path);
  // Only a listed key of our own host is ever served, and served whole.
  if (response.status == 200) {
    const auto key = path.empty() || path == "/" ? std::string_view("/index.html") : path;
    const kelvora::shell::Asset* asset = table().find(key);
    if (host != "localhost" || !asset || response.body.size() != asset->size) std::abort();
  } else if (response.status != 404) {
    std::abort();
  }
  return 0;
}
