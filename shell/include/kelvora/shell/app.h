#pragma once
// The application handle: a cheap, copyable reference to the running shell.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <kelvora/shell/config.h>
#include <kelvora/shell/json.h>
#include <kelvora/shell/result.h>
#include <kelvora/shell/state.h>

namespace kelvora::shell {

namespace detail {
struct Runtime;
}

class AppHandle;

// A window found by its label. Operations on a window that has closed fail.
// Call from the main thread (the forwarding callback and commands run there).
class Window {
 public:
  const std::string& label() const { return label_; }
  Result<void> set_focus() const;
  Result<std::string> title() const;
  // Inner size in logical pixels.
  Result<std::pair<int, int>> inner_size() const;
  Result<void> close() const;

 private:
  friend class AppHandle;
  Window(std::shared_ptr<detail::Runtime> runtime, std::string label)
      : runtime_(std::move(runtime)), label_(std::move(label)) {}
  std::shared_ptr<detail::Runtime> runtime_;
  std::string label_;
};

class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<detail::Runtime> runtime) : runtime_(std::move(runtime)) {}

  const AppConfig& config() const;

  // Delivers `event` with `payload` to every listener of every page. Safe from
  // any thread: delivery is marshalled to the main loop. An event nobody listens
  // to at delivery time is dropped.
  Result<void> emit(std::string event, Json payload) const;

  // Queues `task` on the main loop; safe from any thread.
  void run_on_main(std::function<void()> task) const;
  bool on_main_thread() const;

  std::optional<Window> get_window(std::string_view label) const;

  // The application's resource directory: the executable's directory.
  Result<std::filesystem::path> resource_dir() const;

  // Managed state, handed to commands.
  template <typename T>
  bool manage(std::shared_ptr<T> value) const {
    return state_store().manage(std::move(value));
  }
  template <typename T>
  std::shared_ptr<T> state() const {
    return state_store().get<T>();
  }

  // Ends the event loop; App::run() then returns `status`.
  void exit(int status) const;

 private:
  StateStore& state_store() const;
  std::shared_ptr<detail::Runtime> runtime_;
};

}  // namespace kelvora::shell
