// Cross-origin access for the app's own origin and the pages' dev server only.
#pragma once

#include <string>
#include <vector>

#include "router.h"

namespace kelvora::http {

void install_cors(Router& router, std::vector<std::string> allowed_origins);

}  // namespace kelvora::http
