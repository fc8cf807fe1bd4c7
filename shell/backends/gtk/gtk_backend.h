/*
 * Declares the GTK side of the shell: one web context, one main loop and a map of windows by
 * label. Calls name a window by its label and look it up in that map; window_destroyed takes the
 * entry out and quits the loop with the last one. GTK belongs to the main thread, so work from
 * other threads comes in through post, and quit does the same when called from one. The app's
 * pages load over a scheme of their own, answered by serve_asset.
 */
#pragma once
// The GTK 3 + WebKitGTK 4.1 backend.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <kelvora/shell/engine/platform.h>
#include <kelvora/shell/engine/runtime.h>

namespace kelvora::shell::detail {

inline constexpr const char* kAppScheme = "kelvora-app";
// Must begin with kAppScheme, under which the handler is registered. is_embedded_uri adds a slash
// before comparing, so a longer host such as "localhost.example" does not match.
inline constexpr const char* kAppOrigin = "kelvora-app://localhost";

// Owns a GObject reference.
template <typename T>
struct GObjectRef {
  T* ptr = nullptr;
  GObjectRef() = default;
  // Takes over a reference the caller already owns and adds none.
  explicit GObjectRef(T* p) : ptr(p) {}
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  GObjectRef(GObjectRef&& o) noexcept : ptr(std::exchange(o.ptr, nullptr)) {}
  GObjectRef& operator=(GObjectRef&& o) noexcept {
    // The old object goes to `o` and is released with it; moving onto itself changes nothing.
    std::swap(ptr, o.ptr);
    return *this;
  }
  ~GObjectRef() {
    if (ptr) g_object_unref(ptr);
  }
  T* get() const { return ptr; }
};

// The two pointers hold no reference of their own, so an entry must not outlive its GTK window.
// window_state answers from `config` what it does not ask GTK for, such as always_on_top.
struct WebWindow {
  std::string label;
  GtkWidget* window = nullptr;  // owned by GTK once shown; destroyed on close
  WebKitWebView* view = nullptr;
  WindowConfig config;
};

class GtkPlatform final : public Platform {
 public:
  // GTK must be initialised before this, and the constructing thread becomes the main thread.
  explicit GtkPlatform(Runtime& runtime);
  ~GtkPlatform() override;

  // Queues the task for the loop even when called on the main thread, so it does not run inside
  // the call.
  void post(std::function<void()> task) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  Result<void> create_window(const WindowConfig& window) override;
  std::vector<std::string> window_labels() const override;
  std::optional<WindowState> window_state(const std::string& label) const override;
  Result<void> focus_window(const std::string& label) override;
  Result<void> close_window(const std::string& label) override;
  // Does nothing for an unknown label or a page that is not the app's own; the script's result and
  // errors are not reported.
  void evaluate(const std::string& label, const std::string& script) override;
  int run(const std::function<void()>& first) override;
  void quit(int status) override;

  // Used by the webview callbacks.
  Runtime& runtime() { return runtime_; }
  bool automation() const { return automation_; }
  WebKitWebView* automation_view() const;
  void window_destroyed(const std::string& label);
  WebKitWebView* view_of(const std::string& label) const;
  void page_finished(const std::string& label);
  // True for the app's own pages (and the development server when configured).
  bool is_embedded_uri(const char* uri) const;

 private:
  void setup_context();
  // Static because GLib calls it as a C function; `self` carries the platform.
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  WebWindow* find(const std::string& label) const;

  Runtime& runtime_;
  std::thread::id main_thread_;
  GObjectRef<WebKitWebContext> context_;
  GMainLoop* loop_ = nullptr;
  int exit_status_ = 0;
  bool automation_ = false;
  // Keeps the first-paint trace to the first page that finishes, whichever window it is in.
  bool first_paint_traced_ = false;
  std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows_;
};

// Serves "kelvora-app://localhost/<path>" from the asset table.
void serve_asset(WebKitURISchemeRequest* request, const AssetTable& assets);

// Creates the GTK window and its webview (signals wired) for `config`.
std::unique_ptr<WebWindow> build_web_window(GtkPlatform& platform, WebKitWebContext* context,
                                            const WindowConfig& config);

// Ctrl+Plus / Ctrl+= / Ctrl+Minus / Ctrl+0 on `window` zoom `view`.
void add_zoom_keys(GtkWindow* window, WebKitWebView* view);

}  // namespace kelvora::shell::detail
