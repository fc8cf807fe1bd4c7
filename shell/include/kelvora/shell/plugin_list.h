#pragma once
// The shell's plugins, one folder each under shell/plugins/. The application
// registers them in the order of the plugin list there (its CMakeLists.txt):
// single-instance guard first (a later copy hands over and ends before the
// others look at its command line), then opener, deep-link, token-store, outbox.
#include <functional>
#include <string>
#include <vector>

#include <kelvora/shell/plugin.h>

namespace kelvora::shell {

// Runs on the main thread for every command line handed over by a later copy.
using HandOverCallback =
    std::function<void(const AppHandle& app, const std::vector<std::string>& args, const std::string& cwd)>;

// What the application gives its plugins. Each plugin's folder defines
// `Plugin <folder>_plugin(const PluginSetup&)`:
//   single_instance: one running copy per application identifier; calls
//     on_hand_over.
//   opener: plugin:opener|open_url and the page script for links that leave
//     the app.
//   deep_link: records a link of the configured schemes ("deep-link" →
//     "desktop" → "schemes") given as the only argument at start-up;
//     plugin:deep-link|get_current.
//   token_store: plugin:token-store|get, |set, |remove, always allowed.
//   outbox: plugin:outbox|status, |add, |waiting, |remove, |set_draft,
//     |get_draft, always allowed: finished notes and drafts kept on disk until
//     sent. Not in the Windows build yet: it keeps its notes in SQLite, which
//     Debian's mingw-w64 does not have.
struct PluginSetup {
  HandOverCallback on_hand_over;
};

// The plugins this build has, in the order of the plugin list.
std::vector<Plugin> listed_plugins(const PluginSetup& setup);

}  // namespace kelvora::shell
