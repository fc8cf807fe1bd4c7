// The message loop, COM and DPI for the process, and the window registry.
#include <shellscalingapi.h>

#include <kelvora/common/utf8.h>
#include "webview2_backend.h"

namespace kelvora::shell::detail {

namespace {

constexpr UINT kRunTasks = WM_APP + 1;
constexpr const wchar_t* kMessageClass = L"KelvoraMessages";

// The pointer is null until make_platform stores it and again once the destructor clears it, so a
// wake-up arriving outside that span is swallowed.
LRESULT CALLBACK message_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRunTasks) {
    if (auto* platform = reinterpret_cast<WebView2Platform*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
      platform->run_tasks();
    }
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// A message-only window: the target of `post` from any thread.
HWND create_message_window() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = message_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kMessageClass;
  RegisterClassExW(&wc);
  return CreateWindowExW(0, kMessageClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
}

}  // namespace

std::unique_ptr<Platform> make_platform(Runtime& runtime) {
  // The manifest asks for this too; set here as well for a copy started
  // without it (tests load the executable as it is built).
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  // WebView2 wants a single-threaded apartment on the thread of its windows.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // S_FALSE, meaning COM was already initialised on this thread in the same mode, passes; a thread
  // already in a multithreaded apartment fails.
  if (FAILED(com)) return nullptr;
  HWND messages = create_message_window();
  if (!messages) return nullptr;
  auto platform = std::make_unique<WebView2Platform>(runtime, messages);
  SetWindowLongPtrW(messages, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(platform.get()));
  return platform;
}

// The constructing thread counts as the main thread, so it must be the one that later calls run():
// the message window belongs to it.
WebView2Platform::WebView2Platform(Runtime& runtime, HWND message_window)
    : runtime_(runtime), main_thread_(std::this_thread::get_id()), message_window_(message_window) {}

// Order matters: windows go before the environment their webviews come from, the environment is
// released before CoUninitialize, and the user data is cleared before the window is destroyed so
// that message_proc cannot reach a dying platform.
WebView2Platform::~WebView2Platform() {
  windows_.clear();
  environment_.Reset();
  SetWindowLongPtrW(message_window_, GWLP_USERDATA, 0);
  DestroyWindow(message_window_);
  CoUninitialize();
}

// Queue first, then wake the main thread, so that the message finds the task there. One message
// may drain several tasks; the messages posted for the others then find the queue empty.
void WebView2Platform::post(std::function<void()> task) {
  {
    std::lock_guard lock(tasks_mutex_);
    tasks_.push_back(std::move(task));
  }
  PostMessageW(message_window_, kRunTasks, 0, 0);
}

// Takes one task at a time, oldest first, and runs it outside the lock, because a task may call
// post() or pump_until(), which lock the same mutex. Tasks queued meanwhile are run in the same
// pass.
void WebView2Platform::run_tasks() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(tasks_mutex_);
      if (holding_tasks_ || tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

// Turns an asynchronous completion into a plain wait by dispatching messages until done() holds;
// false means the loop ended first. Meanwhile run_tasks() returns at once, so queued tasks cannot
// run inside the half-finished caller.
bool WebView2Platform::pump_until(const std::function<bool()>& done) {
  {
    std::lock_guard lock(tasks_mutex_);
    holding_tasks_ = true;
  }
  MSG msg;
  bool quit_seen = false;
  while (!done()) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      quit_seen = true;
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  {
    std::lock_guard lock(tasks_mutex_);
    holding_tasks_ = false;
  }
  // GetMessageW took WM_QUIT off the queue, so it is posted again for the outer loop to see.
  if (quit_seen) PostQuitMessage(exit_status_);
  // What was held back runs next, in order.
  PostMessageW(message_window_, kRunTasks, 0, 0);
  return !quit_seen;
}

// Creates the environment on first use and keeps it; a failure is not kept, so the next call
// starts over. Must run on the main thread, since it pumps messages.
Result<ComPtr<ICoreWebView2Environment>> WebView2Platform::environment() {
  if (environment_) return environment_;
  const auto dir = executable_directory();
  if (!dir) return failure(dir.error().message);
  const auto loader_path = (*dir / "WebView2Loader.dll").wstring();
  // Only beside the executable: never a DLL of that name from elsewhere.
  HMODULE loader = LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR);
  if (!loader) return webview_failure("WebView2Loader.dll could not be loaded", HRESULT_FROM_WIN32(GetLastError()));
  auto create = reinterpret_cast<CreateEnvironmentFn>(
      reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!create) return failure("WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions");

  auto options = environment_options(runtime_);
  if (!options) return failure(options.error().message);
  auto folder = user_data_folder(runtime_.config.identity.identifier);
  if (!folder) return failure(folder.error().message);

  std::optional<HRESULT> completed;
  ComPtr<ICoreWebView2Environment> created;
  auto handler = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [&](HRESULT result, ICoreWebView2Environment* environment) {
        completed = result;
        if (SUCCEEDED(result) && environment) created = environment;
        return S_OK;
      });
  // Success here only means the work has begun; the handler fills completed and created while
  // pump_until() dispatches messages. The null first argument selects the installed WebView2
  // Runtime.
  const HRESULT started = create(nullptr, folder->c_str(), options->Get(), handler.Get());
  if (FAILED(started)) return webview_failure("the WebView2 environment could not be created", started);
  if (!pump_until([&] { return completed.has_value(); })) return failure("the app was closed while it started");
  if (FAILED(*completed)) return webview_failure("the WebView2 environment could not be created", *completed);
  if (!created) return failure("the WebView2 environment could not be created: no environment was given");
  environment_ = created;
  return environment_;
}

Result<void> WebView2Platform::create_window(const WindowConfig& config) {
  // Checked before building, because emplace leaves an existing entry alone and would drop the new
  // window.
  if (windows_.contains(config.label)) return failure("a window labelled " + config.label + " exists");
  auto window = build_web_window(*this, config);
  if (!window) return failure(window.error().message);
  windows_.emplace(config.label, std::move(*window));
  return success();
}

// The map keeps ownership: the pointer is good until window_destroyed() erases the label.
WebWindow* WebView2Platform::find(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<std::string> WebView2Platform::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, _] : windows_) labels.push_back(label);
  return labels;
}

std::optional<WindowState> WebView2Platform::window_state(const std::string& label) const {
  WebWindow* w = find(label);
  if (!w || !w->hwnd) return std::nullopt;
  WindowState s;
  const int length = GetWindowTextLengthW(w->hwnd);
  // One extra character for the terminator GetWindowTextW writes, cut off again below: a title
  // "abc" needs a buffer of 4 and ends with length 3.
  std::wstring title(static_cast<std::size_t>(length) + 1, L'\0');
  GetWindowTextW(w->hwnd, title.data(), length + 1);
  title.resize(static_cast<std::size_t>(length));
  s.title = utf8_of(std::wstring_view(title));
  s.scale_factor = w->scale();
  RECT client{}, outer{};
  GetClientRect(w->hwnd, &client);
  GetWindowRect(w->hwnd, &outer);
  // Physical to logical pixels, rounded to the nearest: at scale 1.5, 1000 px gives 666.67 + 0.5,
  // cut to 667. Needs s.scale_factor set first.
  auto logical = [&](LONG px) { return static_cast<int>(px / s.scale_factor + 0.5); };
  s.inner_width = logical(client.right - client.left);
  s.inner_height = logical(client.bottom - client.top);
  s.outer_width = logical(outer.right - outer.left);
  s.outer_height = logical(outer.bottom - outer.top);
  s.x = logical(outer.left);
  s.y = logical(outer.top);
  const LONG style = GetWindowLongW(w->hwnd, GWL_STYLE);
  const LONG ex_style = GetWindowLongW(w->hwnd, GWL_EXSTYLE);
  s.visible = IsWindowVisible(w->hwnd);
  s.focused = GetForegroundWindow() == w->hwnd;
  s.maximized = IsZoomed(w->hwnd);
  s.minimized = IsIconic(w->hwnd);
  s.fullscreen = false;
  s.resizable = style & WS_THICKFRAME;
  s.maximizable = style & WS_MAXIMIZEBOX;
  s.minimizable = style & WS_MINIMIZEBOX;
  s.closable = w->config.closable;
  s.decorated = style & WS_CAPTION;
  s.always_on_top = ex_style & WS_EX_TOPMOST;
  return s;
}

// Only the input focus, as on Linux: no restore from minimised, no move.
// The later copy that asks for it granted the right beforehand
// (AllowSetForegroundWindow, single_instance_pipe.cpp).
Result<void> WebView2Platform::focus_window(const std::string& label) {
  WebWindow* w = find(label);
  if (!w) return failure("window not found: " + label);
  if (!IsWindowVisible(w->hwnd) || IsIconic(w->hwnd)) return failure("window " + label + " is not shown");
  if (!SetForegroundWindow(w->hwnd)) return failure("the system refused the focus for window " + label);
  if (w->controller) w->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  return success();
}

Result<void> WebView2Platform::close_window(const std::string& label) {
  WebWindow* w = find(label);
  if (!w) return failure("window not found: " + label);
  // Posted, not sent: success means the request is queued, not that the window has closed.
  PostMessageW(w->hwnd, WM_CLOSE, 0, 0);
  return success();
}

// Silently does nothing unless the window's current page passes is_embedded_uri(); the script's
// result is dropped.
void WebView2Platform::evaluate(const std::string& label, const std::string& script) {
  WebWindow* w = find(label);
  if (!w || !w->webview) return;
  LPWSTR source = nullptr;
  if (FAILED(w->webview->get_Source(&source))) return;
  if (!is_embedded_uri(utf8_from_co_string(source))) return;
  w->webview->ExecuteScript(wide_of(script).c_str(), nullptr);
}

bool WebView2Platform::is_embedded_uri(std::string_view uri) const {
  if (uri.starts_with(std::string(kAppOrigin) + "/")) return true;
  const auto& dev = runtime_.config.dev_url;
  return dev && !dev->empty() && uri.starts_with(*dev);
}

// Erasing destroys the WebWindow, so label must not be read afterwards if it refers into it. The
// last window to go ends the app with status 0.
void WebView2Platform::window_destroyed(const std::string& label) {
  windows_.erase(label);
  if (windows_.empty()) quit(0);
}

int WebView2Platform::run(const std::function<void()>& first) {
  // The first iteration creates the start-up windows and runs setup before
  // anything else queued is handled.
  {
    std::lock_guard lock(tasks_mutex_);
    // Goes in front of tasks posted before run(). Capturing first by reference works because run()
    // is still on the stack when the task runs.
    tasks_.push_front([&first] { first(); });
  }
  PostMessageW(message_window_, kRunTasks, 0, 0);
  MSG msg;
  while (!quitting_ && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return exit_status_;
}

// Off the main thread the call is requeued, so quitting_ and exit_status_ change only on the main
// thread. The first status wins: after quit(3), the quit(0) from the last closed window changes
// nothing.
void WebView2Platform::quit(int status) {
  if (!on_main_thread()) {
    post([this, status] { quit(status); });
    return;
  }
  if (quitting_) return;
  exit_status_ = status;
  quitting_ = true;
  PostQuitMessage(status);
}

// Takes ownership of a string COM allocated and frees it; the caller must not use text again. Null
// gives an empty string.
std::string utf8_from_co_string(LPWSTR text) {
  if (!text) return {};
  std::string out = utf8_of(std::wstring_view(text));
  CoTaskMemFree(text);
  return out;
}

}  // namespace kelvora::shell::detail
