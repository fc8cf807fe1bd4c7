#pragma once
// The shell's plugins. The application registers them in this order:
// single-instance guard first (a later copy hands over and ends before the
// others look at its command line), then opener, deep-link, token-store, outbox.
#include <functional>
#include <string>
#include <vector>

#include "shell/plugin.h"

namespace kelvora::shell {

// Runs on the main thread for every command line handed over by a later copy.
using HandOverCallback =
    std::function<void(const AppHandle& app, const std::vector<std::string>& args, const std::string& cwd)>;

// One running copy per application identifier.
Plugin single_instance_plugin(HandOverCallback on_hand_over);
// plugin:opener|open_url and the page script for links that leave the app.
Plugin opener_plugin();
// Records a link of the configured schemes ("deep-link" → "desktop" →
// "schemes") given as the only argument at start-up; plugin:deep-link|get_current.
Plugin deep_link_plugin();
// plugin:token-store|get, |set, |remove, always allowed.
Plugin token_store_plugin();
// plugin:outbox|status, |add, |waiting, |remove, |set_draft, |get_draft,
// always allowed: finished notes and drafts kept on disk until sent.
Plugin outbox_plugin();

}  // namespace kelvora::shell
