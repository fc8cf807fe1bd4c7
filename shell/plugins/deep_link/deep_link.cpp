/*
 * Decides whether a command line is a single link, by argument count first and then by parsed
 * scheme.
 */
#include <kelvora/deep_link/deep_link.h>

#include <algorithm>

#include <kelvora/opener/url.h>

namespace kelvora::shell {

std::optional<std::vector<std::string>> startup_link(const std::vector<std::string>& args,
                                                     const std::vector<std::string>& schemes) {
  if (args.size() != 2) return std::nullopt;
  auto scheme = url_scheme(args[1]);
  // An empty scheme list matches nothing, so no link is recorded.
  if (!scheme || std::find(schemes.begin(), schemes.end(), *scheme) == schemes.end()) return std::nullopt;
  return std::vector<std::string>{args[1]};
}

}  // namespace kelvora::shell
