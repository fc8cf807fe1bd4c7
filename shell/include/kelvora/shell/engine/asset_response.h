#pragma once
// What the app's own scheme answers for a request: the pages come from the
// asset table, never from disk.
#include <string>
#include <string_view>

#include <kelvora/shell/assets.h>

namespace kelvora::shell::detail {

struct AssetResponse {
  int status = 404;
  std::string mime_type;
  std::string body;
};

// `host` and `path` as the URL parser reported them ("localhost", "/x.js").
AssetResponse asset_response(const AssetTable& assets, std::string_view host, std::string_view path);

}  // namespace kelvora::shell::detail
