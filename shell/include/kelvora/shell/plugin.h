#pragma once
// Plugins extend the shell. They are initialised while the shell is built, in
// registration order, before any window exists.
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <kelvora/shell/app.h>
#include <kelvora/shell/invoke.h>
#include <kelvora/shell/result.h>

namespace kelvora::shell {

class PluginContext {
 public:
  // The process's command line (program path first) and working directory.
  virtual std::span<const std::string> args() const = 0;
  virtual const std::filesystem::path& cwd() const = 0;
  virtual AppHandle app() const = 0;
  const AppConfig& config() const { return app().config(); }
  // This plugin's section of AppConfig::plugins (null when absent).
  virtual const Json& plugin_config() const = 0;

  // Registers "plugin:<name>|<op>"; the permission set decides who may call it.
  virtual void add_operation(std::string op, OperationHandler handler) = 0;
  // Registers "plugin:<name>|<op>" outside the permission set: embedded pages
  // may always call it (e.g. the token store).
  virtual void add_always_allowed_operation(std::string op, OperationHandler handler) = 0;
  // Script run in every embedded page after the bridge and before the page's scripts.
  virtual void add_page_script(std::string script) = 0;
  // Stops the build: no later plugin is initialised, no window is created and
  // App::run() returns `status` at once (e.g. a second copy that handed over).
  virtual void exit_before_windows(int status) = 0;

 protected:
  ~PluginContext() = default;
};

struct Plugin {
  std::string name;  // "single-instance", "opener", "deep-link", ...
  std::function<Result<void>(PluginContext&)> initialize;
};

}  // namespace kelvora::shell
