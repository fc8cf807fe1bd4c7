#include "app_plugins.h"

#include "forwarding.h"
#include "plugins/plugins.h"

namespace kelvora {

std::vector<kelvora::shell::Plugin> app_plugins() {
  std::vector<kelvora::shell::Plugin> plugins;
  plugins.push_back(kelvora::shell::single_instance_plugin(forward_hand_over));
  plugins.push_back(kelvora::shell::opener_plugin());
  plugins.push_back(kelvora::shell::deep_link_plugin());
  plugins.push_back(kelvora::shell::token_store_plugin());
#ifdef KELVORA_HAS_OUTBOX
  // Not in the Windows build yet: it keeps its notes in SQLite, which
  // Debian's mingw-w64 does not have.
  plugins.push_back(kelvora::shell::outbox_plugin());
#endif
  return plugins;
}

}  // namespace kelvora
