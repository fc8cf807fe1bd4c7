/*
 * Assembles a Runtime from the builder's parts and then drives its event loop. build() fills the
 * configuration and platform first, registers the built-in operations, then hands each plugin a
 * short-lived Context that writes into that same Runtime. run() opens the start-up windows inside
 * the loop before calling the setup hook, so the hook can rely on those windows existing.
 */
#include <kelvora/shell/builder.h>

#include <cstdio>

#include <kelvora/shell/engine/bridge.h>
#include <kelvora/common/exit_status.h>
#include <kelvora/shell/engine/runtime.h>
#include <kelvora/shell/engine/trace.h>

namespace kelvora::shell {

using detail::Runtime;

namespace {

class Context final : public PluginContext {
 public:
  Context(Runtime& runtime, std::string plugin) : runtime_(runtime), plugin_(std::move(plugin)) {
    auto section = runtime_.config.plugins.find(plugin_);
    // With no section under the plugin's name, plugin_config_ stays default-constructed. Otherwise
    // it is a copy that dies with this Context.
    if (section != runtime_.config.plugins.end()) plugin_config_ = *section;
  }

  std::span<const std::string> args() const override { return runtime_.args; }
  const std::filesystem::path& cwd() const override { return runtime_.cwd; }
  AppHandle app() const override { return runtime_.handle(); }
  const Json& plugin_config() const override { return plugin_config_; }

  void add_operation(std::string op, OperationHandler handler) override {
    // The key is the full call name: op "open" of plugin "deep-link" becomes
    // "plugin:deep-link|open". The false flag makes Runtime::route ask the permission set first.
    runtime_.operations["plugin:" + plugin_ + "|" + op] = {std::move(handler), false};
  }
  void add_always_allowed_operation(std::string op, OperationHandler handler) override {
    runtime_.operations["plugin:" + plugin_ + "|" + op] = {std::move(handler), true};
  }
  void add_page_script(std::string script) override { runtime_.page_scripts.push_back(std::move(script)); }
  void exit_before_windows(int status) override { runtime_.early_exit = status; }

 private:
  Runtime& runtime_;
  std::string plugin_;
  Json plugin_config_;
};

}  // namespace

namespace detail {

Result<void> initialise_plugin(Runtime& runtime, const Plugin& plugin) {
  if (!plugin.initialize) return success();
  // The context lives only for this call, so a plugin that needs the shell later must keep app(),
  // not a reference to the context.
  Context context(runtime, plugin.name);
  return plugin.initialize(context);
}

}  // namespace detail

Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::invoke_handler(Dispatcher dispatcher) {
  dispatcher_ = std::move(dispatcher);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Result<App> Builder::build(AppConfig config) {
  detail::trace("build-started");
  auto runtime = std::make_shared<Runtime>();
  runtime->config = std::move(config);
  runtime->dispatcher = std::move(dispatcher_);
  runtime->setup = std::move(setup_);
  runtime->args = detail::process_arguments();
  runtime->cwd = detail::current_directory();
  runtime->page_scripts.push_back(detail::bridge_script());
  runtime->platform = detail::make_platform(*runtime);
  if (!runtime->platform) return failure("the event loop could not be created (no display?)");
  // This must precede the plugin loop: a plugin registering the same full name then replaces the
  // built-in entry.
  detail::register_builtin_operations(*runtime);

  for (const auto& plugin : plugins_) {
    auto initialised = detail::initialise_plugin(*runtime, plugin);
    if (!initialised) {
      return failure("plugin " + plugin.name + " failed to initialise: " + initialised.error().message);
    }
    // An early exit skips the remaining plugins but is still a successful build; App::run()
    // returns the recorded status before starting the loop.
    if (runtime->early_exit) break;
  }
  return App(runtime);
}

AppHandle App::handle() const { return AppHandle(runtime_); }

Result<int> App::run() {
  if (runtime_->early_exit) return *runtime_->early_exit;
  std::optional<Error> setup_error;
  auto runtime = runtime_;
  int status = runtime->platform->run([&] {
    for (const auto& window : runtime->config.windows) {
      if (!window.create_at_start) continue;
      auto created = runtime->platform->create_window(window);
      if (!created) {
        setup_error = Error{"window " + window.label + " could not be created: " + created.error().message};
        // Quitting and returning skips the remaining windows and the setup hook. The error kept in
        // setup_error outranks the loop's status after run() ends.
        runtime->platform->quit(kelvora::kFatalExitStatus);
        return;
      }
    }
    if (runtime->setup) {
      auto ok = runtime->setup(runtime->handle());
      if (!ok) {
        setup_error = Error{"Failed to setup app: error encountered during setup hook: " + ok.error().message};
        runtime->platform->quit(kelvora::kFatalExitStatus);
        return;
      }
    }
    detail::trace("serving");
  });
  if (setup_error) return *setup_error;
  return status;
}

}  // namespace kelvora::shell
