// A command line as the system, a browser or a local program may start the
// app with (arguments separated by NUL): the deep-link plugin's start-up
// rule and the link the running copy forwards from a later copy.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <kelvora/shell/automation.h>
#include "forwarding.h"
#include <kelvora/deep_link/deep_link.h>
#include <kelvora/opener/url.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args{"/opt/kelvora/kelvora-desktop"};
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  args.push_back(std::move(current));

  const std::vector<std::string> schemes{"kelvora"};
  if (auto link = kelvora::shell::startup_link(kelvora::shell::user_args(args), schemes)) {
    if (link->size() != 1 || kelvora::shell::url_scheme(link->front()) != "kelvora") std::abort();
  }
  if (auto link = kelvora::forwarded_link(args)) {
    if (!link->starts_with(kelvora::kForwardedPrefix)) std::abort();
  }
  return 0;
}
