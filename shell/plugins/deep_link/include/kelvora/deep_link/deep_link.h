#pragma once
// The deep-link plugin's reading of the program's own command line.
#include <optional>
#include <string>
#include <vector>

namespace kelvora::shell {

// At start-up of the running copy: skipping the program path, exactly one
// further argument that parses as a URL of one of `schemes` becomes the
// current link (a list of that one URL, as given). Anything else: nothing.
std::optional<std::vector<std::string>> startup_link(const std::vector<std::string>& args,
                                                     const std::vector<std::string>& schemes);

}  // namespace kelvora::shell
