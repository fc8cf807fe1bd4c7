#pragma once
// The shell plugins, in registration order: single-instance guard (with the
// forwarding callback), URL opener, deep-link plugin; then the token store.
#include <vector>

#include <kelvora/shell/plugin.h>

namespace kelvora {

std::vector<kelvora::shell::Plugin> app_plugins();

}  // namespace kelvora
