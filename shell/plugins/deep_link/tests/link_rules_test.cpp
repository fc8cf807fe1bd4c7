// Which links are recorded at start-up or opened in the browser.
#include <gtest/gtest.h>

#include <kelvora/deep_link/deep_link.h>
#include <kelvora/opener/opener.h>

namespace {

using Args = std::vector<std::string>;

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
    auto link = kelvora::shell::startup_link(args, schemes);
    EXPECT_EQ(link.has_value(), recorded) << name;
    // A missing link was already reported by the check above; testing it again keeps an empty
    // optional from being dereferenced, so the later cases still run.
    if (recorded && link) {
      EXPECT_EQ(*link, Args{args[1]}) << name;
    }
  }
}

// Capitals in the scheme are accepted, but a web URL without a host or with a leading space is
// refused. The kelvora scheme is refused here too, although startup_link accepts it.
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
  for (const auto& [url, allowed] : cases) EXPECT_EQ(kelvora::shell::opener_allows(url), allowed) << url;
}

}  // namespace
