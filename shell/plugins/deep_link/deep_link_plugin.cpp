#include <memory>

#include <kelvora/shell/automation.h>
#include <kelvora/deep_link/deep_link.h>
#include <kelvora/shell/plugin_list.h>

namespace kelvora::shell {
namespace {

std::vector<std::string> configured_schemes(const Json& config) {
  std::vector<std::string> schemes;
  const Json* list = nullptr;
  // The config is null when the plugin has no section, and operator[] on a const Json needs an
  // existing key, so each level is checked before it is read.
  if (config.is_object() && config.contains("desktop") && config["desktop"].is_object() &&
      config["desktop"].contains("schemes"))
    list = &config["desktop"]["schemes"];
  if (!list || !list->is_array()) return schemes;
  for (const auto& s : *list) {
    if (s.is_string()) schemes.push_back(s.get<std::string>());
  }
  return schemes;
}

}  // namespace

// Records a link of the configured schemes ("deep-link" → "desktop" →
// "schemes") given as the only argument at start-up; plugin:deep-link|get_current.
Plugin deep_link_plugin(const PluginSetup& /*setup*/) {
  return {"deep-link", [](PluginContext& ctx) -> Result<void> {
            // Set once, here; no page exists yet, so the event reaches nobody.
            const auto current = std::make_shared<const std::optional<std::vector<std::string>>>(
                startup_link(user_args(ctx.args()), configured_schemes(ctx.plugin_config())));
            if (*current) (void)ctx.app().emit("deep-link://new-url", **current);
            ctx.add_operation("get_current", [current](const Invocation&, Responder reply) {
              // Answering does not clear the link, so a page that asks again gets the same list of
              // one URL, or null again.
              reply.resolve(*current ? Json(**current) : Json(nullptr));
            });
            return success();
          }};
}

}  // namespace kelvora::shell
