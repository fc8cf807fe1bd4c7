#pragma once
// The URL opener's rules: which URLs may go to the system's default browser,
// and the page script that sends link clicks there.
#include <string_view>

namespace kelvora::shell {

// Only web, mail and telephone URLs; everything else (file:, javascript:,
// custom schemes) would hand the page a way to start arbitrary programs.
bool opener_allows(std::string_view url);

// Runs in every page: a primary-button click on a link, without Alt or Meta
// and not handled by the page, whose target is "_blank" or that is made with
// Ctrl or Shift held, opens an http(s)/mailto/tel link in the system browser
// instead of navigating the webview.
extern const std::string_view kOpenerPageScript;

}  // namespace kelvora::shell
