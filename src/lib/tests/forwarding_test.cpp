// Which argument of a later copy's command line the running copy forwards
// to the pages as a sign-in link.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "forwarding.h"

namespace {

using Args = std::vector<std::string>;

// Pins forwarded_link to a case-sensitive comparison at the very start of each argument, with the
// earliest match winning.
TEST(ForwardedLink, FirstArgumentWithTheExactPrefixIncludingTheProgramPath) {
  // Each row is a label, the whole command line and the expected link. The bare prefix counts as a
  // link because nothing is required after it, while one leading blank is enough to fail. The last
  // row shows that the search starts at index 0, not after the program path.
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
  // EXPECT lets the remaining rows run after a mismatch, and the label tells which row failed.
  for (const auto& [name, args, expected] : cases) EXPECT_EQ(kelvora::forwarded_link(args), expected) << name;
}

}  // namespace
