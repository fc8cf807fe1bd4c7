#pragma once
// Which shell operations ("plugin:<name>|<op>") the pages may call. Data only:
// the application lists the granted operations and any URL scopes.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora::shell {

struct PermissionSet {
  // Windows (by label) the set applies to; pages of other windows get nothing.
  std::set<std::string, std::less<>> windows;
  // Full operation names, e.g. "plugin:event|listen".
  std::set<std::string, std::less<>> granted;
  // Optional URL patterns per operation ("https://*"); '*' matches any run of
  // characters. An operation with a scope accepts only URLs that match one.
  std::map<std::string, std::vector<std::string>, std::less<>> url_scopes;

  bool grants(std::string_view window, std::string_view operation) const;
  // True when `operation` has no scope or `url` matches one of its patterns.
  bool url_in_scope(std::string_view operation, std::string_view url) const;
};

// Glob match where '*' stands for any run of characters (including none).
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace kelvora::shell
