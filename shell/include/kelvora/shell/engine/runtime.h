#pragma once
// The shared core behind AppHandle, App and the platform backend.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kelvora/shell/engine/events.h>
#include <kelvora/shell/engine/platform.h>
#include <kelvora/shell/builder.h>
#include <kelvora/shell/config.h>
#include <kelvora/shell/invoke.h>
#include <kelvora/shell/state.h>

namespace kelvora::shell::detail {

struct Operation {
  OperationHandler handler;
  bool always_allowed = false;
};

struct Runtime : std::enable_shared_from_this<Runtime> {
  AppConfig config;
  StateStore state;
  Dispatcher dispatcher;
  SetupHook setup;
  std::unique_ptr<Platform> platform;
  std::vector<std::string> args;
  std::filesystem::path cwd;

  // Operations by full name ("plugin:event|listen").
  std::map<std::string, Operation, std::less<>> operations;
  // Scripts run in every embedded page: the bridge first, then plugins' scripts.
  std::vector<std::string> page_scripts;
  EventRegistry events;
  std::optional<int> early_exit;

  AppHandle handle() { return AppHandle(shared_from_this()); }

  // Called by the backend for every script message from an embedded page.
  // `send` delivers the encoded reply on the main thread.
  void handle_message(const std::string& window, std::string_view message, std::function<void(std::string)> send);
  // Routes one decoded call; used by handle_message and tests.
  void route(Invocation invocation, Responder responder);
  // A window's page started loading a new document.
  void page_committed(const std::string& window) { events.clear_window(window); }

  // Delivers on the main thread.
  void deliver(const std::string& event, const Json& payload, std::string_view to_label = {});
};

void register_builtin_operations(Runtime& runtime);

// Runs the plugin's initialisation against the runtime: its operations,
// page scripts and an early exit land there.
Result<void> initialise_plugin(Runtime& runtime, const Plugin& plugin);

}  // namespace kelvora::shell::detail
