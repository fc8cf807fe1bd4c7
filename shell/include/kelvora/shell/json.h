#pragma once
// The shell speaks JSON with the pages; nlohmann::json is its one value type.
#include <string>

#include <nlohmann/json.hpp>

namespace kelvora::shell {

using Json = nlohmann::json;

// Whether the bytes are valid UTF-8. A JSON string holding anything else
// cannot be written out for the pages, so text from outside the app (a
// command line, another program's entry in the keyring) is checked first.
inline bool is_valid_utf8(const std::string& text) {
  try {
    (void)Json(text).dump();
    return true;
  } catch (const Json::exception&) {
    return false;
  }
}

}  // namespace kelvora::shell
