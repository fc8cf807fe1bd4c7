#include "forwarding.h"

namespace kelvora {

std::optional<std::string> forwarded_link(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg.starts_with(kForwardedPrefix)) return arg;
  }
  return std::nullopt;
}

}  // namespace kelvora
