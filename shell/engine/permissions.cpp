/*
 * Answers whether a window may call an operation and whether a URL fits that operation's glob
 * patterns.
 */
#include <kelvora/shell/permissions.h>

#include <algorithm>

namespace kelvora::shell {

bool PermissionSet::grants(std::string_view window, std::string_view operation) const {
  return windows.contains(window) && granted.contains(operation);
}

bool PermissionSet::url_in_scope(std::string_view operation, std::string_view url) const {
  auto scope = url_scopes.find(operation);
  // An operation without a scope entry has no URL restriction, whereas an entry with an empty list
  // matches nothing.
  if (scope == url_scopes.end()) return true;
  return std::ranges::any_of(scope->second, [&](const std::string& p) { return glob_match(p, url); });
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point: linear enough for URLs.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Lets the last '*' take one more character: "a*c" on "abc" fails at 'b', moves mark to 2,
      // then matches 'c'.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace kelvora::shell
