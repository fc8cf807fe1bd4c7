/*
 * Builds the plugin that claims the application's identifier at setup, offering this copy's
 * arguments and working directory as the hand-over. A copy that handed over exits before its
 * windows, while a winner leaves its guard with the app. Other successful outcomes let start-up go
 * on without a guard, and a failed claim fails the setup.
 */
#include <memory>
#include <variant>

#include "automation.h"
#include "plugins.h"
#include "single_instance.h"

namespace shell {

Plugin single_instance_plugin(HandOverCallback on_hand_over) {
  return {"single-instance", [on_hand_over = std::move(on_hand_over)](PluginContext& ctx) -> Result<void> {
            const std::vector<std::string> args(ctx.args().begin(), ctx.args().end());
            const InstanceOptions options{.id = ctx.config().identity.identifier,
                                          .may_hand_over = !started_by_automation(args)};
            const AppHandle app = ctx.app();
            auto claim = claim_single_instance(options, HandOver{args, ctx.cwd().string()},
                                               [app, on_hand_over](HandOver h) {
                                                 // The sink may be called off the main thread, so the
                                                 // callback is queued there. The task owns `h`, which
                                                 // must outlive this call.
                                                 app.run_on_main([app, on_hand_over, h = std::move(h)] {
                                                   on_hand_over(app, h.args, h.cwd);
                                                 });
                                               });
            if (!claim) return failure("single-instance guard: " + claim.error().message);
            if (std::holds_alternative<HandedOver>(*claim)) {
              ctx.exit_before_windows(0);
            } else if (auto* running = std::get_if<RunningCopy>(&*claim)) {
              // Kept for the life of the process: its receiver hands to `app`.
              app.manage(std::make_shared<InstanceGuard>(std::move(running->guard)));
            }
            return success();
          }};
}

}  // namespace shell
