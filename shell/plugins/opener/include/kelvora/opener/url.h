#pragma once
// The few URL facts the plugins need, with the rules of the web's URL
// parser: an ASCII letter, then letters, digits, "+", "-" or ".", then ":".
#include <optional>
#include <string>
#include <string_view>

namespace kelvora::shell {

// The scheme in lower case (as a URL parser reports it), or nothing when
// the text is no absolute URL: no scheme, control characters, or an
// authority ("//host:port") that a URL parser would refuse.
std::optional<std::string> url_scheme(std::string_view url);

}  // namespace kelvora::shell
