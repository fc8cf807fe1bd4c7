#pragma once
// What the running copy does with the command line of a later copy.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora {

// Sign-in links start with this, byte for byte: a capitalised scheme or a
// link without the two slashes is not one.
inline constexpr std::string_view kForwardedPrefix = "kelvora://";

// The first argument, program path included, that begins with the prefix.
std::optional<std::string> forwarded_link(const std::vector<std::string>& args);

}  // namespace kelvora
