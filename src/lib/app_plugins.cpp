/*
 * Supplies the listed shell plugins, with forward_hand_over installed as their hand-over callback.
 */
#include "app_plugins.h"

#include <kelvora/shell/plugin_list.h>

#include "forwarding.h"

namespace kelvora {

std::vector<kelvora::shell::Plugin> app_plugins() {
  return kelvora::shell::listed_plugins({.on_hand_over = forward_hand_over});
}

}  // namespace kelvora
