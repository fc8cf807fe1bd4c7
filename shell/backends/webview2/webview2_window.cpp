// One top-level window with its WebView2: size and DPI, page scripts, the
// bridge's message channel, navigation limits.
#include <kelvora/shell/engine/bridge.h>
#include <kelvora/shell/engine/trace.h>
#include <kelvora/common/utf8.h>
#include <kelvora/opener/opener.h>
#include <kelvora/opener/url_open.h>
#include "webview2_backend.h"

namespace kelvora::shell::detail {

namespace {

// Creates a Win32 window, puts a WebView2 controller in it and connects the page to the runtime.
// build_web_window runs in a fixed order: window, environment, controller, settings, page scripts,
// event handlers, navigation, and showing last. WebView2 finishes the controller and the scripts
// asynchronously, so the function runs the message loop through pump_until while it waits. The
// window's user data points to the WebWindow record, through which window_proc reaches the
// controller and the configuration. Either side may end first, so WM_DESTROY and the destructor
// each cut that link before going on.
constexpr const wchar_t* kWindowClass = L"KelvoraWindow";
// Id of the icon resource that the window class loads from the executable.
constexpr int kIconResource = 1;

// The development address wins and leaves config.page unused. Without one, "index.html" and
// "/index.html" lead to the same address under kAppOrigin.
std::string app_url(const WindowConfig& config, const AppConfig& app) {
  if (app.dev_url && !app.dev_url->empty()) return *app.dev_url;
  const std::string page = config.page.starts_with('/') ? config.page : "/" + config.page;
  return std::string(kAppOrigin) + page;
}

// Logical pixels are counted at 96 DPI, so 800 at 144 DPI gives 1200. MulDiv rounds to the nearest
// value and cannot overflow in the product.
int scaled(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }

// A window that is not resizable loses its maximise box too, whatever `maximizable` says. WS_POPUP
// has none of the bits removed here, so without decorations these settings change nothing.
// outer_size calls this as well, so that the frame it computes is the one the window is created
// with.
DWORD window_style(const WindowConfig& c) {
  DWORD style = c.decorations ? WS_OVERLAPPEDWINDOW : WS_POPUP;
  if (!c.resizable) style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
  if (!c.maximizable) style &= ~WS_MAXIMIZEBOX;
  if (!c.minimizable) style &= ~WS_MINIMIZEBOX;
  return style;
}

DWORD window_ex_style(const WindowConfig& c) {
  DWORD ex = 0;
  if (c.always_on_top) ex |= WS_EX_TOPMOST;
  if (c.skip_taskbar) ex |= WS_EX_TOOLWINDOW;
  return ex;
}

// The outer size for an inner size in logical pixels at `dpi`.
SIZE outer_size(const WindowConfig& c, int width, int height, UINT dpi) {
  RECT rect{0, 0, scaled(width, dpi), scaled(height, dpi)};
  AdjustWindowRectExForDpi(&rect, window_style(c), FALSE, window_ex_style(c), dpi);
  // The adjusted rectangle grows outwards from 0,0, so left and top can be negative. With a frame
  // of 8 pixels on each side, a width of 1200 runs from -8 to 1208 and gives 1216.
  return {rect.right - rect.left, rect.bottom - rect.top};
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // CreateWindowExW hands over the record given as its last argument. The message still goes on to
  // DefWindowProcW below, without which the creation would fail.
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* w = reinterpret_cast<WebWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Messages that arrive before WM_NCCREATE, or after the link was cut, have no record and get the
  // default treatment.
  if (!w) return DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_SIZE:
      // This also arrives while the window is being created, when the record has no controller
      // yet; fit_to_window then does nothing.
      w->fit_to_window();
      return 0;
    case WM_MOVE:
      // The webview places its popups, such as dropdown lists, by the window's position on the
      // screen.
      if (w->controller) w->controller->NotifyParentWindowPositionChanged();
      return 0;
    case WM_DPICHANGED: {
      // The system proposes a rectangle that suits the new DPI. Taking it over resizes the window,
      // and the resulting WM_SIZE fits the webview.
      const auto* suggested = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      const auto& c = w->config;
      const UINT dpi = GetDpiForWindow(hwnd);
      // The limits are configured as inner logical sizes, but Windows wants outer physical ones.
      // With only a min_width of 400 at 144 DPI, the minimum is 600 pixels plus frame wide and
      // just the frame high.
      if (c.min_width || c.min_height) {
        const SIZE min = outer_size(c, c.min_width.value_or(0), c.min_height.value_or(0), dpi);
        info->ptMinTrackSize = {min.cx, min.cy};
      }
      if (c.max_width || c.max_height) {
        const SIZE max = outer_size(c, c.max_width.value_or(32767), c.max_height.value_or(32767), dpi);
        info->ptMaxTrackSize = {max.cx, max.cy};
      }
      return 0;
    }
    case WM_CLOSE:
      // Swallowing the message keeps the window open. A window.close() from the page is posted as
      // WM_CLOSE too and so meets the same rule.
      if (!w->config.closable) return 0;
      break;
    case WM_DESTROY: {
      // Further messages follow WM_DESTROY, and they must not find the record. Clearing hwnd keeps
      // the destructor from destroying the window a second time.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      w->hwnd = nullptr;
      WebView2Platform* platform = w->platform;
      platform->window_destroyed(w->label);  // ends `w`
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

Result<HWND> create_top_level(WebWindow& w) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  // The class is registered once per process, on the first call, and later windows reuse the
  // result.
  static const bool registered = [instance] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kWindowClass;
    return RegisterClassExW(&wc) != 0;
  }();
  if (!registered)
    return webview_failure("the window class could not be registered", HRESULT_FROM_WIN32(GetLastError()));
  const auto& c = w.config;
  // Sized for the primary monitor's DPI, where the system will most likely
  // place it; WM_DPICHANGED corrects it elsewhere.
  const SIZE size = outer_size(c, c.width, c.height, GetDpiForSystem());
  // The style has no WS_VISIBLE, so the window stays hidden until build_web_window shows it. The
  // address of `w` is kept in the window, so the record must not move afterwards.
  HWND hwnd = CreateWindowExW(window_ex_style(c), kWindowClass, wide_of(c.title).c_str(), window_style(c),
                              CW_USEDEFAULT, CW_USEDEFAULT, size.cx, size.cy, nullptr, nullptr, instance, &w);
  if (!hwnd) return webview_failure("the window could not be created", HRESULT_FROM_WIN32(GetLastError()));
  const UINT dpi = GetDpiForWindow(hwnd);
  if (dpi != GetDpiForSystem()) {
    const SIZE actual = outer_size(c, c.width, c.height, dpi);
    SetWindowPos(hwnd, nullptr, 0, 0, actual.cx, actual.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return hwnd;
}

// Developer tools, the default context menu and the browser's own keys
// (reload, find, print, dev tools) only for development builds.
void apply_settings(ICoreWebView2* webview, bool development) {
  ComPtr<ICoreWebView2Settings> settings;
  if (FAILED(webview->get_Settings(&settings)) || !settings) return;
  settings->put_AreDevToolsEnabled(development);
  settings->put_AreDefaultContextMenusEnabled(development);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_AreHostObjectsAllowed(FALSE);
  // A runtime without this interface keeps its default browser keys; the settings above still
  // apply.
  ComPtr<ICoreWebView2Settings3> keys;
  if (SUCCEEDED(settings.As(&keys))) keys->put_AreBrowserAcceleratorKeysEnabled(development);
}

// Every top-level document gets the scripts; they act only on the app's
// own pages (WebView2 has no per-origin user scripts, unlike WebKit).
std::wstring page_scripts(const Runtime& runtime) {
  std::string source;
  for (const auto& script : runtime.page_scripts) source += script + "\n;\n";
  std::string dev = runtime.config.dev_url.value_or("");
  // The slash after the origin belongs to the test: without it, an address whose host merely
  // begins with "localhost" would match as well. to_json_text turns each address into a quoted
  // JavaScript string.
  std::string guard = "(location.href.startsWith(" + to_json_text(std::string(kAppOrigin) + "/") + ")" +
                      (dev.empty() ? "" : " || location.href.startsWith(" + to_json_text(dev) + ")") + ")";
  // WebView2 runs the script in frames too, hence the test for the top window. The block also
  // keeps let and const declarations of the scripts out of the page's global scope.
  return wide_of("if (window === window.top && " + guard + ") {\n" + source + "}\n");
}

template <typename Args>
std::string uri_of(Args* args) {
  LPWSTR uri = nullptr;
  if (FAILED(args->get_Uri(&uri))) return {};
  return utf8_from_co_string(uri);
}

bool blank_document(std::string_view uri) { return uri == "about:blank" || uri == "about:srcdoc"; }

void on_web_message(WebWindow& w, ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR source = nullptr;
  if (FAILED(args->get_Source(&source))) return;
  // Only the app's own pages reach the shell; others get no answer at all.
  if (!w.platform->is_embedded_uri(utf8_from_co_string(source))) return;
  LPWSTR text = nullptr;
  // This fails for messages that the page did not post as a string, and they are dropped.
  if (FAILED(args->TryGetWebMessageAsString(&text))) return;
  const std::string message = utf8_from_co_string(text);
  // A message without a reply callback is dropped before it reaches the runtime, as its answer
  // could not be delivered.
  const auto reply_to = reply_callback(message);
  if (!reply_to) return;
  WebView2Platform* platform = w.platform;
  const std::string label = w.label;
  // WebView2 messages have no reply channel, so the answer is delivered as a script run in the
  // page. The lambda keeps the label rather than the record, because the window may be gone by the
  // time the answer is ready.
  auto send = [platform, label, callback = *reply_to](std::string json) {
    platform->evaluate(label, delivery_script(callback, Json(std::move(json))));
  };
  platform->runtime().handle_message(label, message, std::move(send));
}

}  // namespace

// Also cleans up when build_web_window gives up halfway. The controller is closed while its window
// still exists. The link is cut before DestroyWindow, so that WM_DESTROY does not report a record
// that is already being deleted.
WebWindow::~WebWindow() {
  if (controller) controller->Close();
  if (hwnd) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    DestroyWindow(hwnd);
  }
}

// 144 DPI gives 1.5; without a window the scale is 1.0.
double WebWindow::scale() const {
  return hwnd ? static_cast<double>(GetDpiForWindow(hwnd)) / USER_DEFAULT_SCREEN_DPI : 1.0;
}

void WebWindow::fit_to_window() const {
  if (!controller || !hwnd) return;
  RECT bounds{};
  GetClientRect(hwnd, &bounds);
  controller->put_Bounds(bounds);
}

Result<std::unique_ptr<WebWindow>> build_web_window(WebView2Platform& platform, const WindowConfig& config) {
  Runtime& runtime = platform.runtime();
  auto w = std::make_unique<WebWindow>();
  w->label = config.label;
  w->config = config;
  w->platform = &platform;
  // The record learns its hwnd only after creation, so messages handled during creation still see
  // it as null.
  auto hwnd = create_top_level(*w);
  if (!hwnd) return failure(hwnd.error().message);
  w->hwnd = *hwnd;

  auto environment = platform.environment();
  if (!environment) return failure(environment.error().message);
  ICoreWebView2Environment* env = environment->Get();

  // Empty means not answered yet. The handler fills it in while pump_until runs the loop, and only
  // then is the result read.
  std::optional<HRESULT> completed;
  auto on_controller = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [&](HRESULT result, ICoreWebView2Controller* controller) {
        completed = result;
        if (SUCCEEDED(result)) w->controller = controller;
        return S_OK;
      });
  const HRESULT started = env->CreateCoreWebView2Controller(w->hwnd, on_controller.Get());
  if (FAILED(started)) return webview_failure("the WebView2 controller could not be created", started);
  if (!platform.pump_until([&] { return completed.has_value(); }))
    return failure("the app was closed while it started");
  if (FAILED(*completed)) return webview_failure("the WebView2 controller could not be created", *completed);
  if (!w->controller || FAILED(w->controller->get_CoreWebView2(&w->webview)) || !w->webview) {
    return failure("the WebView2 controller could not be created: it has no webview");
  }
  ICoreWebView2* webview = w->webview.Get();
  apply_settings(webview, runtime.config.dev_url.has_value());

  // Added before the first navigation, and only then navigated: a script
  // still being added might miss the first document.
  std::optional<HRESULT> script_added;
  auto on_script =
      callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>([&](HRESULT result, LPCWSTR) {
        script_added = result;
        return S_OK;
      });
  // The three tests run in order, so script_added is read only once it holds a value. If adding
  // the script failed at once or the app was closed, there is no result and E_FAIL stands in for
  // it.
  if (FAILED(webview->AddScriptToExecuteOnDocumentCreated(page_scripts(runtime).c_str(), on_script.Get())) ||
      !platform.pump_until([&] { return script_added.has_value(); }) || FAILED(*script_added)) {
    return webview_failure("the page bridge could not be added", script_added.value_or(E_FAIL));
  }

  EventRegistrationToken token;
  const std::wstring filter = wide_of(std::string(kAppOrigin) + "/*");
  // Without a matching filter the event below is not raised, and the app's pages would not be
  // answered.
  webview->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  webview->add_WebResourceRequested(
      callback<ICoreWebView2WebResourceRequestedEventHandler>([env, &runtime](
                                                                  ICoreWebView2*,
                                                                  ICoreWebView2WebResourceRequestedEventArgs* args) {
        return serve_asset(env, args, runtime.config.assets);
      }).Get(),
      &token);

  // The handlers keep a plain pointer to the record. Returning the unique_ptr moves ownership but
  // not the record itself, so the pointer stays valid as long as the window does.
  WebWindow* self = w.get();
  webview->add_WebMessageReceived(
      callback<ICoreWebView2WebMessageReceivedEventHandler>([self](ICoreWebView2*,
                                                                   ICoreWebView2WebMessageReceivedEventArgs* args) {
        on_web_message(*self, args);
        return S_OK;
      }).Get(),
      &token);

  // The top frame stays on the app's pages; a link out goes to the system
  // browser when the opener would take it.
  webview->add_NavigationStarting(
      callback<ICoreWebView2NavigationStartingEventHandler>([self](ICoreWebView2*,
                                                                   ICoreWebView2NavigationStartingEventArgs* args) {
        const std::string uri = uri_of(args);
        if (self->platform->is_embedded_uri(uri) || blank_document(uri)) {
          // Each allowed navigation of the top frame, blank documents included, is announced to
          // the runtime here.
          self->platform->runtime().page_committed(self->label);
          return S_OK;
        }
        args->put_Cancel(TRUE);
        BOOL by_user = FALSE;
        args->get_IsUserInitiated(&by_user);
        // Only a navigation the user started may open the system browser; one started by a script
        // is just cancelled. The outcome of opening is ignored.
        if (by_user && opener_allows(uri)) open_with_default_handler(uri, [](Result<void>) {});
        return S_OK;
      }).Get(),
      &token);
  webview->add_FrameNavigationStarting(
      callback<ICoreWebView2NavigationStartingEventHandler>([self](ICoreWebView2*,
                                                                   ICoreWebView2NavigationStartingEventArgs* args) {
        const std::string uri = uri_of(args);
        // The event above covers the top frame alone, so frames are checked here. A refused
        // address is cancelled and not handed to the system browser.
        if (!self->platform->is_embedded_uri(uri) && !blank_document(uri)) {
          args->put_Cancel(TRUE);
        }
        return S_OK;
      }).Get(),
      &token);
  // Handled without a window given: none is opened.
  webview->add_NewWindowRequested(
      callback<ICoreWebView2NewWindowRequestedEventHandler>([](ICoreWebView2*,
                                                               ICoreWebView2NewWindowRequestedEventArgs* args) {
        args->put_Handled(TRUE);
        return S_OK;
      }).Get(),
      &token);
  // window.close() from the page.
  webview->add_WindowCloseRequested(
      callback<ICoreWebView2WindowCloseRequestedEventHandler>([self](ICoreWebView2*, IUnknown*) {
        // Posted rather than destroyed at once: destroying the window ends the record and closes
        // the controller, which must not happen inside the controller's own event.
        if (self->hwnd) PostMessageW(self->hwnd, WM_CLOSE, 0, 0);
        return S_OK;
      }).Get(),
      &token);

  add_zoom_keys(w->controller.Get());
  // The WM_SIZE sent during creation came before the controller existed, so the first bounds are
  // set here.
  w->fit_to_window();
  w->controller->put_IsVisible(TRUE);
  // The handlers are in place by now, so even the first page goes through the asset answers and
  // the navigation checks.
  const HRESULT navigated = webview->Navigate(wide_of(app_url(config, runtime.config)).c_str());
  if (FAILED(navigated)) return webview_failure("the start page could not be loaded", navigated);
  if (config.visible) {
    ShowWindow(w->hwnd, config.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
    UpdateWindow(w->hwnd);
    trace("window-shown");
    if (config.focus) {
      SetForegroundWindow(w->hwnd);
      // Bringing the window forward gives the focus to the Win32 window; this passes it on to the
      // page, so that typing works without a click.
      w->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
  }
  return w;
}

}  // namespace kelvora::shell::detail
