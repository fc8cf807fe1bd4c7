// A stand-in for the WebView2 runtime, built as WebView2Loader.dll and put
// beside the real app in a test folder: the loader's entry point hands out
// an environment, controller and webview that implement the SDK's own
// interfaces (stubs generated from its header), and drives the app through
// them as the runtime would: resource requests for the app's scheme, web
// messages, navigations, a new-window request, closing the window. What the
// app answers goes, one JSON object a line, to the file named by
// KELVORA_STAND_IN_REPORT; KELVORA_STAND_IN_MODE picks the run:
//   drive             every case below, then the window is closed
//   await-link        subscribe to deep-link-received, report "ready", and
//                     close once the event has been delivered
//   fail-environment  the environment's creation fails
//   fail-controller   the controller's creation fails
#include <windows.h>
#include <shlwapi.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <kelvora/common/utf8.h>
#include <kelvora/common/windows_error.h>
#include "webview2_mingw.h"
#include "webview2_stubs.h"

namespace {

using Microsoft::WRL::ComPtr;

// ---- report -------------------------------------------------------------

std::string json_string(std::string_view text) {
  // Quotes, backslashes and bytes below 0x20 are escaped, and the rest pass through untouched, so
  // UTF-8 text stays UTF-8. The loop variable is unsigned because a signed char would make bytes
  // from 0x80 up negative, and they would then pass the `< 0x20` test.
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}
std::string json_bool(bool b) { return b ? "true" : "false"; }
// A null pointer gives an empty string, so optional API arguments can be passed straight in.
std::string utf8(LPCWSTR text) { return text ? kelvora::utf8_of(std::wstring_view(text)) : std::string(); }

std::wstring environment_variable(const wchar_t* name) {
  // 32767 characters is the longest value Windows allows, so with the terminator this buffer fits
  // any variable and needs no second call.
  std::wstring value(32768, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  // On success the returned length leaves out the terminator and is less than the buffer size.
  // Zero (unset) and a length that doesn't fit both end as an empty string, so callers can't tell
  // an unset variable from an empty one.
  value.resize(length < value.size() ? length : 0);
  return value;
}

void report(const std::string& line) {
  // Opened once, on the first report. Append mode keeps lines already in the file, and binary mode
  // keeps "\n" from turning into "\r\n". Without a path the pointer stays null and each report
  // does nothing.
  static FILE* file = [] {
    const std::wstring path = environment_variable(L"KELVORA_STAND_IN_REPORT");
    return path.empty() ? nullptr : _wfopen(path.c_str(), L"ab");
  }();
  if (!file) return;
  std::fputs((line + "\n").c_str(), file);
  // Flushed after each line, so another process can follow the run while it goes on and the lines
  // survive if the app ends abruptly.
  std::fflush(file);
}

std::string mode() { return kelvora::utf8_of(std::wstring_view(environment_variable(L"KELVORA_STAND_IN_MODE"))); }

// ---- a COM object over a generated stub ------------------------------------

template <typename Stub, typename Interface>
class Fake : public Stub {
 public:
  // Release deletes through a Fake pointer, so the destructor has to be virtual for the members of
  // the derived class to be destroyed.
  virtual ~Fake() = default;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied first, because refs_ no longer exists once `delete this` has run.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  // Answers for IUnknown and the one interface named in the template, and for nothing else. Asking
  // for a later revision of an interface gives E_NOINTERFACE and a null pointer, so a class that
  // needs another interface must override this.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, __uuidof(Interface))) {
      *out = static_cast<Interface*>(this);
      // The pointer handed out carries its own reference, which the caller releases.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

 private:
  // Starts at one: the creator already owns a reference, and make() takes that one over.
  std::atomic<ULONG> refs_{1};
};

template <typename T, typename... Args>
ComPtr<T> make(Args&&... args) {
  ComPtr<T> object;
  // Attach adopts the reference the object was born with. Plain assignment would add a second one,
  // the count would never reach zero and the object would never be deleted.
  object.Attach(new T(std::forward<Args>(args)...));
  return object;
}

LPWSTR co_string(std::wstring_view text) {
  // Callers free strings from COM getters with CoTaskMemFree, so they must come from this
  // allocator. The extra element is for the terminator, which copy() doesn't write: "GET" takes 4
  // wide characters.
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  text.copy(out, text.size());
  out[text.size()] = L'\0';
  return out;
}

// Runs `task` from the thread's message loop, as the runtime's completions
// and events arrive.
std::map<UINT_PTR, std::function<void()>>& timers() {
  // Tasks waiting for their timer, keyed by timer id. There is no lock, so later() must be called
  // on the thread that runs the message loop.
  static std::map<UINT_PTR, std::function<void()>> pending;
  return pending;
}
void later(UINT ms, std::function<void()> task) {
  // With no window the id argument is ignored and SetTimer returns a fresh one. The callback must
  // be a plain function and can't capture the task, which is why the task travels through the map.
  // Even with 0 ms it runs only when the loop dispatches the timer message, so after the current
  // caller has returned.
  const UINT_PTR id = SetTimer(nullptr, 0, ms, [](HWND, UINT, UINT_PTR id, DWORD) {
    // Windows timers repeat until killed, and each task is meant to run once.
    KillTimer(nullptr, id);
    // The entry leaves the map before the task runs, so the task can call later() itself. What it
    // captured is released when the node goes out of scope.
    auto node = timers().extract(id);
    if (!node.empty()) node.mapped()();
  });
  // Storing the task after starting the timer is early enough, since the callback can't run until
  // this thread dispatches messages again.
  timers()[id] = std::move(task);
}

// ---- event arguments and resources ------------------------------------------

class Headers final : public Fake<StubICoreWebView2HttpResponseHeaders, ICoreWebView2HttpResponseHeaders> {
 public:
  // A list of pairs and not a map, so the order of the headers and any repeated names stay visible
  // in the report.
  std::vector<std::pair<std::string, std::string>> items;
  HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override {
    items.emplace_back(utf8(name), utf8(value));
    return S_OK;
  }
};

class Response final : public Fake<StubICoreWebView2WebResourceResponse, ICoreWebView2WebResourceResponse> {
 public:
  // The stream as the app handed it over, possibly null. request_resource reads it after the
  // handlers have returned.
  ComPtr<IStream> content;
  int status = 0;
  std::string reason;
  ComPtr<Headers> headers = make<Headers>();
  HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override { return content.CopyTo(out); }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** out) override { return headers.CopyTo(out); }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* out) override {
    *out = status;
    return S_OK;
  }
};

class Request final : public Fake<StubICoreWebView2WebResourceRequest, ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override {
    *out = co_string(L"GET");
    return S_OK;
  }

 private:
  std::wstring uri_;
};

class ResourceArgs final
    : public Fake<StubICoreWebView2WebResourceRequestedEventArgs, ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit ResourceArgs(std::wstring uri) : request(make<Request>(std::move(uri))) {}
  ComPtr<Request> request;
  // Stays null until a handler calls put_Response. request_resource takes null to mean that the
  // app left the request alone.
  ComPtr<ICoreWebView2WebResourceResponse> response;
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override { return request.CopyTo(out); }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** out) override {
    return response.CopyTo(out);
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
    response = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) override {
    *out = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
  }
};

class MessageArgs final
    : public Fake<StubICoreWebView2WebMessageReceivedEventArgs, ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  // The source is given for each message, so the same command can be sent as if from the app's
  // page or from a foreign one.
  MessageArgs(std::wstring source, std::wstring message) : source_(std::move(source)), message_(std::move(message)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    *out = co_string(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    *out = co_string(message_);
    return S_OK;
  }
  // The JSON form is a fixed empty string literal; the message itself is available only through
  // TryGetWebMessageAsString.
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
    *out = co_string(L"\"\"");
    return S_OK;
  }

 private:
  std::wstring source_, message_;
};

class NavigationArgs final
    : public Fake<StubICoreWebView2NavigationStartingEventArgs, ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationArgs(std::wstring uri, bool by_user) : uri_(std::move(uri)), by_user_(by_user) {}
  // Set through put_Cancel and read by navigate_as_runtime once the handlers have run.
  bool cancelled = false;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    *out = by_user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* out) override {
    *out = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override {
    *out = cancelled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancelled = value;
    return S_OK;
  }

 private:
  std::wstring uri_;
  bool by_user_;
};

class NewWindowArgs final
    : public Fake<StubICoreWebView2NewWindowRequestedEventArgs, ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  bool handled = false;
  // The webview the app offers for the popup. It stays null if the app offers none, which drive
  // reports as window_given false.
  ComPtr<ICoreWebView2> given;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = co_string(L"https://example.com/popup");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* value) override {
    given = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override {
    *out = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    *out = TRUE;
    return S_OK;
  }
};

class KeyArgs final
    : public Fake<StubICoreWebView2AcceleratorKeyPressedEventArgs, ICoreWebView2AcceleratorKeyPressedEventArgs> {
 public:
  // Only the key is carried here. Whether Ctrl is down has to be read from the thread's keyboard
  // state, which drive sets before each event.
  explicit KeyArgs(UINT key) : key_(key) {}
  bool handled = false;
  HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* out) override {
    *out = COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* out) override {
    *out = key_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override {
    *out = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }

 private:
  UINT key_;
};

// ---- settings, webview, controller, environment -------------------------------

class Settings final : public Fake<StubICoreWebView2Settings, ICoreWebView2Settings> {
 public:
  // These start as TRUE, as in the real runtime, so a false in the "state" line shows that the app
  // switched the feature off.
  BOOL dev_tools = TRUE, context_menus = TRUE, host_objects = TRUE;
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override {
    dev_tools = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override {
    context_menus = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL v) override {
    host_objects = v;
    return S_OK;
  }
  // Accepted but not recorded, so the report says nothing about the status bar.
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL) override { return S_OK; }
};

template <typename Handler>
struct Handlers {
  std::vector<ComPtr<Handler>> list;
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    // The ComPtr takes a reference, which keeps the app's handler alive for as long as the list
    // exists.
    list.emplace_back(handler);
    // The token is the new length of the list, so the first subscription gets 1 and zero is never
    // handed out.
    if (token) token->value = static_cast<INT64>(list.size());
    return S_OK;
  }
};

class WebView final : public Fake<StubICoreWebView2, ICoreWebView2> {
 public:
  ComPtr<Settings> settings = make<Settings>();
  std::wstring source = L"about:blank";
  std::vector<std::string> scripts;  // ExecuteScript, in order
  // All document-created scripts joined together. They are never run; the text is only checked for
  // being there and for containing the bridge.
  std::string document_script;
  // Kept for the "state" line only: request_resource doesn't consult them and calls the handlers
  // for any address.
  std::vector<std::string> filters;
  Handlers<ICoreWebView2NavigationStartingEventHandler> navigation, frame_navigation;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> messages;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_windows;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> resources;
  Handlers<ICoreWebView2WindowCloseRequestedEventHandler> close_requests;
  // Runs after each Navigate that no handler cancelled. The environment sets it to start the
  // cases, so a second Navigate by the app would start them again.
  std::function<void()> on_navigated;

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override { return settings.CopyTo(out); }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    *out = co_string(source);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    // scripts_before tells whether a document-created script had been added by the time of this
    // call. One added after the first page starts loading would come too late for it.
    report("{\"event\":\"navigate\",\"uri\":" + json_string(utf8(uri)) +
           ",\"scripts_before\":" + json_bool(!document_script.empty()) + "}");
    // The caller's buffer need not outlive this call, so the deferred task works on a copy.
    std::wstring target = uri;
    // `self` holds a reference so that the webview still exists when the timer fires. The source
    // changes only after the handlers agree, so during NavigationStarting they still see the old
    // address, and a cancelled navigation leaves it as it was.
    later(0, [this, self = ComPtr<WebView>(this), target] {
      if (!navigate_as_runtime(target, false, false)) return;
      source = target;
      if (on_navigated) on_navigated();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return navigation.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                        EventRegistrationToken* t) override {
    return frame_navigation.add(h, t);
  }
  // The handler is neither kept nor called: this event never arrives here.
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler*,
                                               EventRegistrationToken*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return messages.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return new_windows.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override {
    return resources.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override {
    return close_requests.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    filters.push_back(utf8(uri) + (context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL ? " all" : " some"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    document_script += utf8(script);
    // Holds the optional completion handler until the timer fires, since the caller may drop its
    // own reference as soon as this call returns.
    ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done(handler);
    later(0, [done] {
      if (done) done->Invoke(S_OK, L"script-1");
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                          ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    // Nothing is executed. The text is recorded, and that is how the cases see replies and events
    // from the app: they search this list through script_seen.
    scripts.push_back(utf8(script));
    report("{\"event\":\"script\",\"text\":" + json_string(scripts.back()) + "}");
    // Completes within the call, unlike the other completions here. "null" is the JSON a script
    // without a result gives.
    if (handler) handler->Invoke(S_OK, L"null");
    return S_OK;
  }

  // What the runtime does before a navigation: asks the handlers; false
  // when one of them cancelled it.
  bool navigate_as_runtime(const std::wstring& uri, bool frame, bool by_user) {
    auto args = make<NavigationArgs>(uri, by_user);
    // The handlers share one argument object, so a later one sees, and can change, what an earlier
    // one put in Cancel. Only the final value counts.
    for (auto& h : (frame ? frame_navigation : navigation).list) h->Invoke(this, args.Get());
    return !args->cancelled;
  }
};

class Controller final : public Fake<StubICoreWebView2Controller, ICoreWebView2Controller> {
 public:
  explicit Controller(HWND parent) : parent(parent) {}
  HWND parent;
  ComPtr<WebView> webview = make<WebView>();
  RECT bounds{};
  // Starts as FALSE, so a true in the "state" line can only come from the app's own put_IsVisible.
  BOOL visible = FALSE;
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override { return webview.CopyTo(out); }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override {
    bounds = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* out) override {
    *out = bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
    visible = value;
    return S_OK;
  }
  // Changed only through put_ZoomFactor and never reset between key cases, so each case starts
  // from the zoom the one before it left.
  double zoom = 1.0;
  Handlers<ICoreWebView2AcceleratorKeyPressedEventHandler> keys;
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* out) override {
    *out = zoom;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double value) override {
    zoom = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* h,
                                                      EventRegistrationToken* t) override {
    return keys.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    // Only the call is noted. The controller and its webview live on until their references are
    // released.
    report("{\"event\":\"controller-closed\"}");
    return S_OK;
  }
};

class Environment final : public Fake<StubICoreWebView2Environment, ICoreWebView2Environment> {
 public:
  ComPtr<Controller> controller;
  // Defined further down, because its body starts drive and await_link, which in turn need these
  // classes complete.
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) override {
    auto response = make<Response>();
    response->content = content;
    response->status = status;
    response->reason = utf8(reason);
    // "Name: value" lines, as the runtime takes them.
    std::string all = utf8(headers);
    std::size_t start = 0;
    while (start < all.size()) {
      // Takes one line at a time, and the last needs no line break. For "A: 1\r\nB: 2" the first
      // line ends at 4 and the next starts at 6; no break follows, so its end is the size, 10, and
      // start becomes 12, which ends the loop.
      std::size_t end = all.find("\r\n", start);
      if (end == std::string::npos) end = all.size();
      const std::string line = all.substr(start, end - start);
      // The split is at the first colon, so a value that contains colons, such as a URL, stays
      // whole. A line without a colon is dropped.
      const auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        response->headers->items.emplace_back(line.substr(0, colon), value);
      }
      start = end + 2;
    }
    return response.CopyTo(out);
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* out) override {
    *out = co_string(L"0.0.0.0 stand-in");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler*,
                                                           EventRegistrationToken*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override { return S_OK; }
};

// ---- the cases -----------------------------------------------------------------

std::string read_stream(IStream* stream) {
  std::string out;
  if (!stream) return out;
  LARGE_INTEGER zero{};
  // The app may leave the stream at any position, so it is rewound to get the whole body.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  char buf[4096];
  ULONG got = 0;
  while (SUCCEEDED(stream->Read(buf, sizeof buf, &got)) && got > 0) out.append(buf, got);
  return out;
}

void request_resource(WebView& webview, const std::wstring& uri, const std::string& name) {
  auto args = make<ResourceArgs>(uri);
  // The handlers run to the end before the answer is read, so the app has to set its response
  // within the call; one set later would be reported as unanswered.
  for (auto& h : webview.resources.list) h->Invoke(&webview, args.Get());
  ComPtr<ICoreWebView2WebResourceResponse> answer = args->response;
  std::string line = "{\"event\":\"resource\",\"uri\":" + json_string(utf8(uri.c_str()));
  if (!answer) {
    report(line + ",\"answered\":false}");
    return;
  }
  // This cast holds only because the response was made by Environment::CreateWebResourceResponse.
  // Its status, reason and headers are then read directly, without the COM getters.
  auto* response = static_cast<Response*>(answer.Get());
  std::string headers = "{";
  for (const auto& [k, v] : response->headers->items) {
    // The text begins as "{", so a length above 1 means an entry is already there and a comma is
    // needed.
    headers += (headers.size() > 1 ? "," : "") + json_string(k) + ":" + json_string(v);
  }
  headers += "}";
  // The body goes to a file beside the report, to be compared byte for byte.
  const std::wstring body_path = environment_variable(L"KELVORA_STAND_IN_REPORT") + L"." + kelvora::wide_of(name);
  // Overwritten on each run, unlike the report, and binary so that no byte is changed. The file is
  // closed before its line is reported, so whoever reads the line can open it at once.
  if (FILE* f = _wfopen(body_path.c_str(), L"wb")) {
    const std::string body = read_stream(response->content.Get());
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
  }
  report(line + ",\"answered\":true,\"status\":" + std::to_string(response->status) + ",\"reason\":" +
         json_string(response->reason) + ",\"headers\":" + headers + ",\"body\":" + json_string(name) + "}");
}

void send_message(WebView& webview, const std::wstring& source, const std::wstring& message) {
  auto args = make<MessageArgs>(source, message);
  // Returns when the handlers do. An answer isn't returned here but shows up as a script passed to
  // ExecuteScript, perhaps much later.
  for (auto& h : webview.messages.list) h->Invoke(&webview, args.Get());
}

bool script_seen(const WebView& webview, std::string_view part) {
  for (const auto& s : webview.scripts) {
    // Searches everything recorded since the webview was created. Callers include the comma after
    // a reply number, so that "__deliver(71," doesn't match a reply 710.
    if (s.find(part) != std::string::npos) return true;
  }
  return false;
}

// Polls the webview's scripts until `done` holds or `tries` run out, then `next`.
void wait_for(ComPtr<WebView> webview, std::function<bool()> done, int tries, std::function<void()> next) {
  // The condition is tested before the count, so it is still checked on the last round. `next`
  // runs in both cases: running out of tries doesn't stop the run, and the missing script is then
  // the only sign in the report.
  if (done() || tries <= 0) return next();
  // Each round is a new timer and not a blocking loop, so the app's own messages are handled in
  // between and the awaited reply can arrive. 200 tries make at least 10 seconds.
  later(50, [webview, done, tries, next] { wait_for(webview, done, tries - 1, next); });
}

constexpr const wchar_t* kAppPage = L"kelvora-app://localhost/index.html";

// Posted and not sent, so the window closes from the message loop after the calling timer task has
// finished.
void close_window(HWND parent) { PostMessageW(parent, WM_CLOSE, 0, 0); }

void drive(ComPtr<Controller> controller) {
  WebView& webview = *controller->webview.Get();
  auto* s = webview.settings.Get();
  // Taken before the first case, so it shows what the app had set up by the end of its first
  // navigation.
  report("{\"event\":\"state\",\"source\":" + json_string(utf8(webview.source.c_str())) +
         ",\"dev_tools\":" + json_bool(s->dev_tools) + ",\"context_menus\":" + json_bool(s->context_menus) +
         ",\"host_objects\":" + json_bool(s->host_objects) + ",\"visible\":" + json_bool(controller->visible) +
         ",\"window_shown\":" + json_bool(IsWindowVisible(controller->parent)) +
         ",\"bounds_width\":" + std::to_string(controller->bounds.right - controller->bounds.left) + ",\"bridge\":" +
         json_bool(webview.document_script.find("__KELVORA__") != std::string::npos) + ",\"filters\":[" +
         [&] {
           std::string f;
           for (const auto& x : webview.filters) f += (f.empty() ? "" : ",") + json_string(x);
           return f;
         }() +
         "]}");

  // The last argument is also the suffix of the body file, so each request needs a name of its
  // own.
  request_resource(webview, kAppPage, "index.html");
  request_resource(webview, L"kelvora-app://localhost/favicon.svg", "favicon.svg");
  request_resource(webview, L"kelvora-app://localhost/missing.js", "missing.js");
  request_resource(webview, L"kelvora-app://elsewhere/index.html", "other-host");

  // A shell operation answered at once, a core command answered from the
  // command worker, and the first again from a page that is not the app's.
  send_message(webview, kAppPage, L"{\"cmd\":\"plugin:app|version\",\"args\":{},\"reply\":71}");
  send_message(webview, kAppPage, L"{\"cmd\":\"speech_model\",\"args\":{},\"reply\":72}");
  // Replies 73 and 74 aren't waited for. Each has its own number, so an answer to a foreign page
  // could be told apart in the "script" lines.
  send_message(webview, L"https://example.com/", L"{\"cmd\":\"plugin:app|version\",\"args\":{},\"reply\":73}");
  // This host begins with the app's own, so a check that only compares the start of the address
  // would take it for the app's page.
  send_message(webview, L"kelvora-app://localhost.example.com/",
               L"{\"cmd\":\"plugin:app|version\",\"args\":{},\"reply\":74}");

  struct Navigation {
    const wchar_t* uri;
    bool frame, by_user;
  };
  for (const auto& n : {Navigation{L"https://example.com/page", false, true},
                        Navigation{L"kelvora-app://localhost/index.html#/gecmis", false, true},
                        Navigation{L"https://example.com/frame", true, false}, Navigation{L"about:blank", true, false},
                        Navigation{L"file:///C:/windows/win.ini", false, true}}) {
    // Asks the handlers directly and not through Navigate, so the source stays the same and
    // on_navigated doesn't start the cases again.
    const bool allowed = webview.navigate_as_runtime(n.uri, n.frame, n.by_user);
    report("{\"event\":\"navigation\",\"uri\":" + json_string(utf8(n.uri)) + ",\"frame\":" + json_bool(n.frame) +
           ",\"cancelled\":" + json_bool(!allowed) + "}");
  }

  // Keys as the runtime hands them over before the page, with Ctrl held or not.
  struct Key {
    const char* name;
    UINT key;
    bool ctrl;
  };
  // The order matters because zoom carries over: two steps up show that they add up, then one
  // down, a key without Ctrl, the reset, and a step down from there with the numpad key.
  for (const auto& k :
       {Key{"ctrl+=", VK_OEM_PLUS, true}, Key{"ctrl+=", VK_OEM_PLUS, true}, Key{"ctrl+-", VK_OEM_MINUS, true},
        Key{"=", VK_OEM_PLUS, false}, Key{"ctrl+0", '0', true}, Key{"ctrl+numpad-", VK_SUBTRACT, true}}) {
    BYTE state[256] = {};
    // The current state is read first so that writing it back changes nothing but Ctrl. The high
    // bit, 0x80, means the key is down.
    GetKeyboardState(state);
    state[VK_CONTROL] = k.ctrl ? 0x80 : 0;
    SetKeyboardState(state);
    auto args = make<KeyArgs>(k.key);
    for (auto& h : controller->keys.list) h->Invoke(controller.Get(), args.Get());
    report("{\"event\":\"key\",\"key\":" + json_string(k.name) + ",\"handled\":" + json_bool(args->handled) +
           ",\"zoom\":" + std::to_string(controller->zoom) + "}");
  }
  BYTE state[256] = {};
  GetKeyboardState(state);
  // The last case leaves Ctrl down. It is lifted here so that later input on this thread isn't
  // taken for a shortcut.
  state[VK_CONTROL] = 0;
  SetKeyboardState(state);

  auto popup = make<NewWindowArgs>();
  for (auto& h : webview.new_windows.list) h->Invoke(&webview, popup.Get());
  report("{\"event\":\"new-window\",\"handled\":" + json_bool(popup->handled) +
         ",\"window_given\":" + json_bool(popup->given != nullptr) + "}");

  // The lambdas below run from timers after drive has returned, so they need a counted pointer in
  // place of the local reference.
  ComPtr<WebView> keep(&webview);
  // Both replies must be there, in either order, because the second comes from another thread and
  // may be late. The window closes after about 10 seconds at the latest, plus timer delays.
  wait_for(
      keep, [keep] { return script_seen(*keep.Get(), "__deliver(71,") && script_seen(*keep.Get(), "__deliver(72,"); },
      200,
      [controller] {
        report("{\"event\":\"closing\"}");
        close_window(controller->parent);
      });
}

void await_link(ComPtr<Controller> controller) {
  ComPtr<WebView> webview = controller->webview;
  send_message(*webview.Get(), kAppPage,
               L"{\"cmd\":\"plugin:event|listen\",\"args\":{\"event\":\"deep-link-received\",\"target\":{\"kind\":"
               L"\"Any\"},\"handler\":5},\"reply\":6}");
  // "ready" should follow the reply to the subscription, because an event sent before it could be
  // missed. If no reply comes, the line is still written once the tries run out.
  wait_for(
      webview, [webview] { return script_seen(*webview.Get(), "__deliver(6,"); }, 200,
      [webview, controller] {
        report("{\"event\":\"ready\"}");
        // A delivered event is recognised by its name in a script. 1200 tries give it at least a
        // minute before the window is closed anyway.
        wait_for(
            webview, [webview] { return script_seen(*webview.Get(), "deep-link-received"); }, 1200,
            [controller] {
              report("{\"event\":\"closing\"}");
              close_window(controller->parent);
            });
      });
}

void report_failure(const char* what, HRESULT hr) {
  // `what` goes in unescaped, so it has to be a plain literal. The line is written before the
  // completion is scheduled, so the expected error text is in the report before the app learns of
  // the failure.
  report(std::string("{\"event\":\"failing\",\"what\":\"") + what +
         "\",\"text\":" + json_string(kelvora::windows_error_text(static_cast<DWORD>(hr))) + "}");
}

HRESULT STDMETHODCALLTYPE Environment::CreateCoreWebView2Controller(
    HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  // The app may release its handler once this call returns, so a reference is kept for the
  // deferred completion.
  ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
  report("{\"event\":\"controller\",\"parent_is_window\":" + json_bool(IsWindow(parent)) + "}");
  if (mode() == "fail-controller") {
    const HRESULT hr = HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY);
    report_failure("controller", hr);
    // The call itself still succeeds. The error reaches the app only through the handler, with a
    // null controller, as an asynchronous failure does in the real runtime.
    later(0, [done, hr] { done->Invoke(hr, nullptr); });
    return S_OK;
  }
  controller = make<Controller>(parent);
  ComPtr<Controller> c = controller;
  // Set before the completion is scheduled, because the app may navigate from within that
  // completion.
  c->webview->on_navigated = [c] {
    // Page calls are served once the setup hook has run: the loop's next
    // turn after the first page.
    later(0, [c] { mode() == "await-link" ? await_link(c) : drive(c); });
  };
  later(0, [done, c] { done->Invoke(S_OK, c.Get()); });
  return S_OK;
}

std::string scheme_json(ICoreWebView2CustomSchemeRegistration* r) {
  LPWSTR name = nullptr;
  r->get_SchemeName(&name);
  BOOL secure = FALSE, authority = FALSE;
  r->get_TreatAsSecure(&secure);
  r->get_HasAuthorityComponent(&authority);
  UINT32 count = 0;
  LPWSTR* origins = nullptr;
  r->GetAllowedOrigins(&count, &origins);
  std::string list;
  // The array and each string in it are separate allocations handed to the caller, so the strings
  // are freed one by one and the array after them.
  for (UINT32 i = 0; i < count; ++i) {
    list += (i ? "," : "") + json_string(utf8(origins[i]));
    CoTaskMemFree(origins[i]);
  }
  CoTaskMemFree(origins);
  // The name is copied into the result before it is freed below.
  const std::string out = "{\"name\":" + json_string(utf8(name)) + ",\"secure\":" + json_bool(secure) +
                          ",\"authority\":" + json_bool(authority) + ",\"origins\":[" + list + "]}";
  CoTaskMemFree(name);
  return out;
}

}  // namespace

// C linkage keeps the exported name free of C++ mangling, so the app finds it under the name of
// the real loader's function. The call reports its arguments and returns; the environment, or the
// error, comes later through the handler.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR browser_folder, PCWSTR user_data_folder,
                                             ICoreWebView2EnvironmentOptions* options,
                                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // The schemes as the environment is created with them: registering one
  // later has no effect on a real runtime.
  std::string schemes;
  ComPtr<ICoreWebView2EnvironmentOptions4> with_schemes;
  // Custom schemes are reached through this later options interface. With null options, or options
  // that lack it, the report shows an empty scheme list and the run goes on.
  HRESULT qi = options ? options->QueryInterface(IID_ICoreWebView2EnvironmentOptions4,
                                                 reinterpret_cast<void**>(with_schemes.GetAddressOf()))
                       : E_POINTER;
  if (SUCCEEDED(qi)) {
    UINT32 count = 0;
    ICoreWebView2CustomSchemeRegistration** list = nullptr;
    HRESULT g = with_schemes->GetCustomSchemeRegistrations(&count, &list);
    if (SUCCEEDED(g)) {
      for (UINT32 i = 0; i < count; ++i) {
        schemes += (i ? "," : "") + scheme_json(list[i]);
        // The list comes with a reference on each registration, so each is released before the
        // array is freed.
        list[i]->Release();
      }
      CoTaskMemFree(list);
    }
  }
  APTTYPE apartment{};
  APTTYPEQUALIFIER qualifier{};
  // WebView2 needs a single-threaded apartment, and the main one is reported as a type of its own,
  // so both count. On a thread without COM the query fails and the result is false.
  const bool sta = SUCCEEDED(CoGetApartmentType(&apartment, &qualifier)) &&
                   (apartment == APTTYPE_STA || apartment == APTTYPE_MAINSTA);
  // For the browser folder only its presence is reported: null asks for the installed runtime and
  // not a fixed copy.
  report("{\"event\":\"environment\",\"browser_folder\":" + json_bool(browser_folder != nullptr) +
         ",\"user_data_folder\":" + json_string(utf8(user_data_folder)) + ",\"schemes\":[" + schemes +
         "],\"sta\":" + json_bool(sta) + "}");
  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(handler);
  if (mode() == "fail-environment") {
    const HRESULT hr = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    report_failure("environment", hr);
    later(0, [done, hr] { done->Invoke(hr, nullptr); });
    return S_OK;
  }
  auto environment = make<Environment>();
  // The lambda's reference keeps the environment alive until the handler has received it; after
  // that it lives only as long as the app holds on to it.
  later(0, [done, environment] { done->Invoke(S_OK, environment.Get()); });
  return S_OK;
}
