/*
 * Decides by scheme which URLs may leave for the system's handler, and holds the page script that
 * turns link clicks into open_url calls. The script checks the same four schemes first, so a click
 * on any other link keeps its normal effect.
 */
#include <kelvora/opener/opener.h>

#include <kelvora/opener/url.h>

namespace kelvora::shell {

bool opener_allows(std::string_view url) {
  auto scheme = url_scheme(url);
  if (!scheme) return false;
  if (*scheme == "mailto" || *scheme == "tel") return true;
  if (*scheme != "http" && *scheme != "https") return false;
  // A web URL needs a host: "https://" or "https:" alone opens nothing.
  auto rest = url.substr(scheme->size() + 1);
  auto host = rest.find_first_not_of("/\\");
  return host != std::string_view::npos && rest.find_first_of("/?#", host) != host;
}

const std::string_view kOpenerPageScript = R"js((function () {
  const schemes = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.altKey || event.metaKey) return;
    const link = event.composedPath().find((el) => el instanceof HTMLAnchorElement && el.href);
    if (!link) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(link.href);
    } catch {
      return;
    }
    if (!schemes.includes(url.protocol)) return;
    event.preventDefault();
    window.__KELVORA__.invoke("plugin:opener|open_url", { url: url.href }).catch(() => {});
  });
})();
)js";

}  // namespace kelvora::shell
