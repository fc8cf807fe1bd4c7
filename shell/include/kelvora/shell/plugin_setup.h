#pragma once
// What the application gives its plugins. The list of plugins itself is
// shell/plugins/CMakeLists.txt's: the build writes <kelvora/shell/plugin_list.h>
// from it, with each listed plugin's `Plugin <folder>_plugin(const PluginSetup&)`.
#include <functional>
#include <string>
#include <vector>

#include <kelvora/shell/plugin.h>

namespace kelvora::shell {

// Runs on the main thread for every command line handed over by a later copy.
using HandOverCallback =
    std::function<void(const AppHandle& app, const std::vector<std::string>& args, const std::string& cwd)>;

struct PluginSetup {
  // Called by the single-instance guard.
  HandOverCallback on_hand_over;
};

}  // namespace kelvora::shell
