/*
 * Extracts the lower-case scheme of an absolute URL and returns nothing for text that fails the
 * checks. Control characters are looked for in the whole text, then the scheme's letters are
 * checked, and after "//" the user name, host and port as well. A URL without "//", such as a
 * mailto one, gets no check of what follows the colon beyond the control characters.
 */
#include <kelvora/opener/url.h>

#include <algorithm>
#include <cctype>

namespace kelvora::shell {
namespace {

// Plain ASCII ranges keep the result independent of the C locale.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Characters a URL parser refuses in a host.
bool forbidden_in_host(char c) {
  static constexpr std::string_view kForbidden = " #/:<>?@[\\]^|";
  // The cast matters where char is signed: without it, bytes from 0x80 up would be negative and
  // count as control characters.
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7f || kForbidden.find(c) != std::string_view::npos;
}

bool valid_port(std::string_view port) {
  if (!std::all_of(port.begin(), port.end(), is_digit)) return false;
  // Leading zeros are dropped before the range check, so "00080" is judged as "80". An empty or
  // all-zero port leaves no digits and passes. At exactly five digits, text order equals numeric
  // order, so "65536" is refused without a conversion that could overflow.
  auto digits = port.substr(std::min(port.find_first_not_of('0'), port.size()));
  return digits.size() < 5 || (digits.size() == 5 && digits <= "65535");
}

bool valid_authority(std::string_view authority) {
  // The last "@" ends the user name, so "a@b@host:80" leaves "host:80".
  const auto at = authority.rfind('@');
  const bool has_userinfo = at != std::string_view::npos;
  if (has_userinfo) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  bool has_port = false;
  // Brackets must be handled before the search for a port colon, since the address itself contains
  // colons: "[::1]:8080" gives host "[::1]" and port "8080". Only the characters inside are
  // checked, not the form of the address.
  if (host.starts_with('[')) {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    auto inside = host.substr(1, close - 1);
    if (inside.empty() || !std::all_of(inside.begin(), inside.end(), [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
        }))
      return false;
    auto after = host.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      has_port = true;
      port = after.substr(1);
    }
    host = host.substr(0, close + 1);
  } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
    has_port = true;
    // Splitting at the first colon leaves a second one in the port, where it fails the digit
    // check: "a:1:2" gives port "1:2".
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
    if (std::any_of(host.begin(), host.end(), forbidden_in_host)) return false;
  } else if (std::any_of(host.begin(), host.end(), forbidden_in_host)) {
    return false;
  }
  if (has_port && !valid_port(port)) return false;
  // A port or user name without a host is refused.
  return !host.empty() || (!has_port && !has_userinfo);
}

}  // namespace

std::optional<std::string> url_scheme(std::string_view url) {
  if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
    return std::nullopt;
  if (url.empty() || !is_alpha(url[0])) return std::nullopt;
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme) {
    // This also catches a colon that comes later in a relative path: "a/b:c" gives the candidate
    // "a/b", which fails at the slash.
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  auto rest = url.substr(colon + 1);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    // Without a delimiter, the search returns npos and the whole remainder is the authority.
    if (!valid_authority(rest.substr(0, rest.find_first_of("/?#")))) return std::nullopt;
  }
  return scheme;
}

}  // namespace kelvora::shell
