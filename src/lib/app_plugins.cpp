#include "app_plugins.h"

#include "forwarding.h"
#include "plugins/plugins.h"

namespace kelvora {

std::vector<shell::Plugin> app_plugins() {
  std::vector<shell::Plugin> plugins;
  plugins.push_back(shell::single_instance_plugin(forward_hand_over));
  plugins.push_back(shell::opener_plugin());
  plugins.push_back(shell::deep_link_plugin());
  plugins.push_back(shell::token_store_plugin());
  return plugins;
}

}  // namespace kelvora
