#pragma once
// The Win32 + WebView2 backend.
#include "com_callback.h"
#include "webview2_mingw.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <kelvora/shell/engine/platform.h>
#include <kelvora/shell/engine/runtime.h>

namespace kelvora::shell::detail {

using Microsoft::WRL::ComPtr;

inline constexpr const wchar_t* kAppSchemeW = L"kelvora-app";
inline constexpr const char* kAppOrigin = "kelvora-app://localhost";

// The loader's entry point, taken from WebView2Loader.dll beside the
// executable at run time, so that a missing DLL is a start-up failure with
// a message rather than a process the system refuses to start.
using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

class WebView2Platform;

struct WebWindow {
  std::string label;
  WindowConfig config;
  WebView2Platform* platform = nullptr;
  HWND hwnd = nullptr;  // destroyed by the system on close; WM_DESTROY ends this record
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> webview;

  ~WebWindow();
  void fit_to_window() const;
  double scale() const;
};

class WebView2Platform final : public Platform {
 public:
  WebView2Platform(Runtime& runtime, HWND message_window);
  ~WebView2Platform() override;

  void post(std::function<void()> task) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  Result<void> create_window(const WindowConfig& window) override;
  std::vector<std::string> window_labels() const override;
  std::optional<WindowState> window_state(const std::string& label) const override;
  Result<void> focus_window(const std::string& label) override;
  Result<void> close_window(const std::string& label) override;
  void evaluate(const std::string& label, const std::string& script) override;
  int run(const std::function<void()>& first) override;
  void quit(int status) override;

  // Used by the window and webview callbacks.
  Runtime& runtime() { return runtime_; }
  void window_destroyed(const std::string& label);
  void run_tasks();
  // True for the app's own pages (and the development server when configured).
  bool is_embedded_uri(std::string_view uri) const;
  // Created on first use; every window shares it.
  Result<ComPtr<ICoreWebView2Environment>> environment();
  // Runs the loop until `done` holds (the webview's creations complete
  // there), keeping queued tasks for later; false when the app was closed.
  bool pump_until(const std::function<bool()>& done);

 private:
  WebWindow* find(const std::string& label) const;

  Runtime& runtime_;
  std::thread::id main_thread_;
  HWND message_window_;
  std::mutex tasks_mutex_;
  std::deque<std::function<void()>> tasks_;
  bool holding_tasks_ = false;
  int exit_status_ = 0;
  bool quitting_ = false;
  ComPtr<ICoreWebView2Environment> environment_;
  std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows_;
};

// The top-level window for `config` with its webview (controller, settings,
// scheme, bridge, navigation lock), shown once the webview exists.
Result<std::unique_ptr<WebWindow>> build_web_window(WebView2Platform& platform, const WindowConfig& config);

// Ctrl+Plus / Ctrl+= / Ctrl+Minus / Ctrl+0 zoom the controller's webview.
void add_zoom_keys(ICoreWebView2Controller* controller);

// Answers "kelvora-app://localhost/<path>" from the asset table.
HRESULT serve_asset(ICoreWebView2Environment* environment, ICoreWebView2WebResourceRequestedEventArgs* args,
                    const AssetTable& assets);

// Environment options: the app's scheme registered, the browser arguments.
Result<ComPtr<ICoreWebView2EnvironmentOptions>> environment_options(const Runtime& runtime);
// %LOCALAPPDATA%\<identifier>
Result<std::wstring> user_data_folder(const std::string& identifier);
// "<what>: <the system's text>", naming the runtime when it is missing.
Error webview_failure(const std::string& what, HRESULT hr);

std::string utf8_from_co_string(LPWSTR text);  // frees `text`

}  // namespace kelvora::shell::detail
