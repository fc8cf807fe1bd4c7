// Cross-origin access for the app's own origin and the pages' dev server only.
#pragma once

#include <httplib.h>

#include <string>
#include <vector>

namespace kelvora::http {

void install_cors(httplib::Server& server, std::vector<std::string> allowed_origins);

}  // namespace kelvora::http
