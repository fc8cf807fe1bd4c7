#include <cstdio>
#include <memory>
#include <string>
#include <variant>

#include <kelvora/shell/automation.h>
#include <kelvora/shell/plugin_list.h>
#include <kelvora/single_instance/single_instance.h>

namespace kelvora::shell {
namespace {

Result<void> initialize(PluginContext& ctx, const HandOverCallback& on_hand_over) {
  const std::vector<std::string> args(ctx.args().begin(), ctx.args().end());
  const InstanceOptions options{.id = ctx.config().identity.identifier, .may_hand_over = !started_by_automation(args)};
  const AppHandle app = ctx.app();
  // Hand-overs arrive on the guard's receiver thread; the callback runs on
  // the main thread, between other events.
  auto to_main = [app, on_hand_over](HandOver h) {
    app.run_on_main([app, on_hand_over, h = std::move(h)] { on_hand_over(app, h.args, h.cwd); });
  };
  auto claim = claim_single_instance(options, HandOver{args, ctx.cwd().string()}, to_main);
  if (!claim) return failure("single-instance guard: " + claim.error().message);
  if (std::holds_alternative<HandedOver>(*claim)) {
    ctx.exit_before_windows(0);
  } else if (const auto* unreached = std::get_if<Unreached>(&*claim)) {
    // One line, in one piece; the start goes on and handles its own link.
    const std::string line = "single-instance guard: " + unreached->reason + "; starting on its own\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  } else if (auto* running = std::get_if<RunningCopy>(&*claim)) {
    // Kept for the life of the process.
    app.manage(std::make_shared<InstanceGuard>(std::move(running->guard)));
  }
  return success();
}

}  // namespace

// One running copy per application identifier; a later copy hands its
// command line over (setup.on_hand_over) and ends.
Plugin single_instance_plugin(const PluginSetup& setup) {
  return {"single-instance",
          [on_hand_over = setup.on_hand_over](PluginContext& ctx) { return initialize(ctx, on_hand_over); }};
}

}  // namespace kelvora::shell
