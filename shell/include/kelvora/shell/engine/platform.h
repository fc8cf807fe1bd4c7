#pragma once
// The engine interface every platform backend implements (one per OS, each
// in its folder: shell/backends/gtk, shell/backends/webview2).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <kelvora/shell/config.h>
#include <kelvora/shell/json.h>
#include <kelvora/shell/result.h>

namespace kelvora::shell::detail {

struct Runtime;

struct WindowState {
  std::string title;
  int inner_width = 0, inner_height = 0;  // logical pixels
  int outer_width = 0, outer_height = 0;
  int x = 0, y = 0;
  double scale_factor = 1.0;
  bool visible = false, focused = false, maximized = false, minimized = false, fullscreen = false;
  bool resizable = false, maximizable = false, minimizable = false, closable = false;
  bool decorated = false, always_on_top = false;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Queues `task` on the main loop; safe from any thread.
  virtual void post(std::function<void()> task) = 0;
  virtual bool on_main_thread() const = 0;

  // Creates a window with its webview and starts loading its page.
  virtual Result<void> create_window(const WindowConfig& window) = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  virtual std::optional<WindowState> window_state(const std::string& label) const = 0;
  virtual Result<void> focus_window(const std::string& label) = 0;
  virtual Result<void> close_window(const std::string& label) = 0;
  // Runs `script` in the top frame of the window's page.
  virtual void evaluate(const std::string& label, const std::string& script) = 0;

  // Runs `first` at the loop's first iteration, then the loop until quit().
  virtual int run(const std::function<void()>& first) = 0;
  virtual void quit(int status) = 0;
};

std::unique_ptr<Platform> make_platform(Runtime& runtime);

// Process facts the backend knows how to find.
std::vector<std::string> process_arguments();
Result<std::filesystem::path> executable_directory();

// Platform-neutral (process.cpp).
std::filesystem::path current_directory();
// The failure of run_on_thread_with_stack, with the system's reason.
Error thread_stack_failure(std::size_t stack_bytes, const std::string& reason);

}  // namespace kelvora::shell::detail
