#pragma once
// Assembles the shell: plugins in registration order, one command dispatcher,
// a setup hook and the compiled configuration.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <kelvora/shell/app.h>
#include <kelvora/shell/config.h>
#include <kelvora/shell/invoke.h>
#include <kelvora/shell/plugin.h>
#include <kelvora/shell/result.h>

namespace kelvora::shell {

// The core's commands: every call whose name is not "plugin:...". Called on
// the main thread, one call at a time, and must return quickly: it answers
// through the responder, at once or later from any thread. Returns false when
// it does not know the name; the shell then rejects the call as an unknown
// command.
using Dispatcher = std::function<bool(const Invocation&, const Responder&)>;

// Called once on the main thread after the start-up windows exist.
using SetupHook = std::function<Result<void>(const AppHandle&)>;

class App {
 public:
  // Runs the event loop until the last start-up window closes or exit() is
  // called. Returns the exit status; fails when setup fails (the message
  // reads "Failed to setup app: error encountered during setup hook: ...").
  Result<int> run();
  AppHandle handle() const;

 private:
  friend class Builder;
  explicit App(std::shared_ptr<detail::Runtime> runtime) : runtime_(std::move(runtime)) {}
  std::shared_ptr<detail::Runtime> runtime_;
};

class Builder {
 public:
  Builder& plugin(Plugin plugin);
  Builder& invoke_handler(Dispatcher dispatcher);
  Builder& setup(SetupHook hook);
  // Creates the loop and initialises plugins in order. A plugin may end the
  // build early (App::run() then returns its status without any window).
  Result<App> build(AppConfig config);

 private:
  std::vector<Plugin> plugins_;
  Dispatcher dispatcher_;
  SetupHook setup_;
};

// Runs `task` on a new thread with the given stack size and waits for it.
// Fails with "unable to create thread with <N>MiB stack: <reason>".
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& task);

}  // namespace kelvora::shell
