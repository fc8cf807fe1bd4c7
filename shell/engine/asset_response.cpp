/*
 * Turns a host and path into a status, MIME type and body: 404 for another host or unknown asset,
 * 500 when unpacking fails; the root path means /index.html.
 */
#include <kelvora/shell/engine/asset_response.h>

namespace kelvora::shell::detail {

AssetResponse asset_response(const AssetTable& assets, std::string_view host, std::string_view path) {
  if (host != "localhost") return {404, "text/plain", "not found"};
  if (path.empty() || path == "/") path = "/index.html";
  const Asset* asset = assets.find(path);
  if (!asset) return {404, "text/plain", "not found: " + std::string(path)};
  auto body = AssetTable::decompress(*asset);
  if (!body) return {500, "text/plain", body.error().message};
  return {200, std::string(asset->mime_type), std::move(*body)};
}

}  // namespace kelvora::shell::detail
