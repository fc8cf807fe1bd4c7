#pragma once
// The shell speaks JSON with the pages; nlohmann::json is its one value type.
#include <nlohmann/json.hpp>

namespace shell {
using Json = nlohmann::json;
}  // namespace shell
