#pragma once
// The shell configuration compiled into the program: identity, the one
// window, the embedded pages, plugin settings and the permission set.
#include "shell/config.h"

namespace kelvora {

inline constexpr const char* kMainWindow = "main";

shell::AppConfig make_app_config();

}  // namespace kelvora
