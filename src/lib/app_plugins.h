#pragma once
// The shell plugins of this build in the order of the plugin list
// (shell/plugins/CMakeLists.txt), the single-instance guard's hand-overs
// going to the forwarding callback.
#include <vector>

#include <kelvora/shell/plugin.h>

namespace kelvora {

std::vector<kelvora::shell::Plugin> app_plugins();

}  // namespace kelvora
