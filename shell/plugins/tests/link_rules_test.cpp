// Which links are forwarded, recorded at start-up, or opened in the browser.
#include <gtest/gtest.h>

#include "deep_link.h"
#include "forwarding.h"
#include "opener.h"

namespace {

using Args = std::vector<std::string>;

TEST(ForwardedLink, FirstArgumentWithTheExactPrefixIncludingTheProgramPath) {
  const std::vector<std::tuple<const char*, Args, std::optional<std::string>>> cases = {
      {"no arguments", {"/app"}, std::nullopt},
      {"sign-in link", {"/app", "kelvora://auth/google?ticket=x"}, "kelvora://auth/google?ticket=x"},
      {"capital scheme", {"/app", "KELVORA://auth/google?ticket=x"}, std::nullopt},
      {"mixed case", {"/app", "Kelvora://auth"}, std::nullopt},
      {"no two slashes", {"/app", "kelvora:auth/google?ticket=x"}, std::nullopt},
      {"one slash", {"/app", "kelvora:/auth"}, std::nullopt},
      {"prefix alone", {"/app", "kelvora://"}, "kelvora://"},
      {"leading blank", {"/app", " kelvora://x"}, std::nullopt},
      {"two links", {"/app", "kelvora://first", "kelvora://second"}, "kelvora://first"},
      {"after other arguments", {"/app", "--flag", "kelvora://x"}, "kelvora://x"},
      {"program path itself", {"kelvora://odd"}, "kelvora://odd"},
  };
  for (const auto& [name, args, expected] : cases) EXPECT_EQ(kelvora::forwarded_link(args), expected) << name;
}

TEST(StartupLink, ExactlyOneArgumentOfAConfiguredScheme) {
  const Args schemes = {"kelvora"};
  const std::vector<std::tuple<const char*, Args, bool>> cases = {
      {"none", {"/app"}, false},
      {"sign-in link", {"/app", "kelvora://auth/google?ticket=x"}, true},
      {"scheme only", {"/app", "kelvora:x"}, true},
      {"capital scheme parses to ours", {"/app", "KELVORA://auth"}, true},
      {"two links", {"/app", "kelvora://a", "kelvora://b"}, false},
      {"other scheme", {"/app", "https://example.com"}, false},
      {"scheme that merely starts alike", {"/app", "kelvorax://a"}, false},
      {"not a URL", {"/app", "just text"}, false},
      {"relative path", {"/app", "/tmp/kelvora://x"}, false},
      {"bad port", {"/app", "kelvora://host:99999/x"}, false},
      {"forbidden host character", {"/app", "kelvora://ho<st/x"}, false},
      {"port without host", {"/app", "kelvora://:80/x"}, false},
      {"control character", {"/app", "kelvora://a\nb"}, false},
  };
  for (const auto& [name, args, recorded] : cases) {
    auto link = shell::startup_link(args, schemes);
    EXPECT_EQ(link.has_value(), recorded) << name;
    // An empty `link` must not be dereferenced; the check above has already reported it. Every
    // case expected to be recorded has an args[1].
    if (recorded && link) {
      EXPECT_EQ(*link, Args{args[1]}) << name;
    }
  }
}

TEST(Opener, AllowsOnlyWebMailAndTelephoneUrls) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"https://example.com/a?b#c", true},
      {"http://127.0.0.1:8787/auth/google/redirect?flow=desktop", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"mailto:someone@example.com", true},
      {"tel:+905551112233", true},
      {"https://", false},
      {"https:", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"kelvora://auth/google?ticket=x", false},
      {"data:text/html,<script>", false},
      {"ftp://example.com", false},
      {"/relative", false},
      {"", false},
      {" https://example.com", false},
  };
  // The URL itself labels a failure, as these cases have no separate names.
  for (const auto& [url, allowed] : cases) EXPECT_EQ(shell::opener_allows(url), allowed) << url;
}

}  // namespace
