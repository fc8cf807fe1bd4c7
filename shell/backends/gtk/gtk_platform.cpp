// The main loop, the web context and the window registry.
#include <cstdio>
#include <cstdlib>

#include <kelvora/shell/engine/trace.h>
#include <kelvora/shell/automation.h>
#include "gtk_backend.h"

#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

namespace kelvora::shell::detail {

namespace {

std::string data_dir(const char* base, const std::string& identifier) { return std::string(base) + "/" + identifier; }

}  // namespace

std::unique_ptr<Platform> make_platform(Runtime& runtime) {
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::make_unique<GtkPlatform>(runtime);
}

GtkPlatform::GtkPlatform(Runtime& runtime)
    : runtime_(runtime), main_thread_(std::this_thread::get_id()), automation_(started_by_automation(runtime.args)) {
  g_set_prgname(runtime_.config.identity.executable.c_str());
  g_set_application_name(runtime_.config.identity.product_name.c_str());
  setup_context();
  loop_ = g_main_loop_new(nullptr, FALSE);
}

GtkPlatform::~GtkPlatform() {
  if (loop_) g_main_loop_unref(loop_);
}

void GtkPlatform::setup_context() {
  const auto& id = runtime_.config.identity.identifier;
  auto* manager =
      webkit_website_data_manager_new("base-data-directory", data_dir(g_get_user_data_dir(), id).c_str(),
                                      "base-cache-directory", data_dir(g_get_user_cache_dir(), id).c_str(), nullptr);
  context_ = GObjectRef<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(manager));
  g_object_unref(manager);

  WebKitWebContext* ctx = context_.get();
  webkit_web_context_register_uri_scheme(
      ctx, kAppScheme,
      [](WebKitURISchemeRequest* request, gpointer self) {
        serve_asset(request, static_cast<GtkPlatform*>(self)->runtime_.config.assets);
      },
      this, nullptr);
  // Secure so the pages count as a secure context; CORS-enabled so they can
  // reach the local service with XHR and be named by their Origin.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);

  if (automation_) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), this);
  }
}

// The driver matches the session against these, then asks for a browsing
// context: that is the start-up window, created controlled by automation.
void GtkPlatform::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  const auto& identity = static_cast<GtkPlatform*>(self)->runtime_.config.identity;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, identity.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(identity.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  auto create_view = +[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
    return static_cast<GtkPlatform*>(self)->automation_view();
  };
  g_signal_connect(session, "create-web-view", G_CALLBACK(create_view), self);
}

void GtkPlatform::post(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

Result<void> GtkPlatform::create_window(const WindowConfig& config) {
  if (windows_.contains(config.label)) return failure("a window labelled " + config.label + " exists");
  auto window = build_web_window(*this, context_.get(), config);
  if (!window) return failure("the webview could not be created");
  windows_.emplace(config.label, std::move(window));
  if (config.visible) {
    // The setup hook may hold the loop for seconds: send the map request to
    // the display now so the window appears before that.
    gdk_display_flush(gdk_display_get_default());
    trace("window-shown");
  }
  return success();
}

WebWindow* GtkPlatform::find(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

WebKitWebView* GtkPlatform::automation_view() const {
  // The driver takes over the first start-up window; it was created
  // controlled by automation for exactly this.
  for (const auto& config : runtime_.config.windows) {
    if (auto* w = find(config.label)) return w->view;
  }
  return nullptr;
}

std::vector<std::string> GtkPlatform::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, _] : windows_) labels.push_back(label);
  return labels;
}

std::optional<WindowState> GtkPlatform::window_state(const std::string& label) const {
  WebWindow* w = find(label);
  if (!w) return std::nullopt;
  GtkWindow* win = GTK_WINDOW(w->window);
  WindowState s;
  s.title = gtk_window_get_title(win) ? gtk_window_get_title(win) : "";
  gtk_window_get_size(win, &s.inner_width, &s.inner_height);
  gtk_window_get_position(win, &s.x, &s.y);
  s.outer_width = s.inner_width;
  s.outer_height = s.inner_height;
  if (GdkWindow* gdk = gtk_widget_get_window(w->window)) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    s.outer_width = frame.width;
    s.outer_height = frame.height;
    auto flags = gdk_window_get_state(gdk);
    s.maximized = flags & GDK_WINDOW_STATE_MAXIMIZED;
    s.minimized = flags & GDK_WINDOW_STATE_ICONIFIED;
    s.fullscreen = flags & GDK_WINDOW_STATE_FULLSCREEN;
  }
  s.scale_factor = gtk_widget_get_scale_factor(w->window);
  s.visible = gtk_widget_get_visible(w->window);
  s.focused = gtk_window_is_active(win);
  s.resizable = gtk_window_get_resizable(win);
  s.maximizable = s.resizable && w->config.maximizable;
  s.minimizable = w->config.minimizable;
  s.closable = gtk_window_get_deletable(win);
  s.decorated = gtk_window_get_decorated(win);
  s.always_on_top = w->config.always_on_top;
  return s;
}

// Only the input focus: no show, no restore from minimised, no raise, no
// move (gtk_window_present would do all of these). On X11 that is
// XSetInputFocus, which needs a viewable window, so a hidden or minimised
// window is left as it is. Elsewhere the toolkit's focus request is all
// there is (on Wayland the compositor decides what else it does).
Result<void> GtkPlatform::focus_window(const std::string& label) {
  WebWindow* w = find(label);
  if (!w) return failure("window not found: " + label);
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  if (!gdk || !gtk_widget_get_mapped(w->window) || (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED)) {
    return failure("window " + label + " is not shown");
  }
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_WINDOW(gdk)) {
    GdkDisplay* display = gdk_window_get_display(gdk);
    gdk_x11_display_error_trap_push(display);
    XSetInputFocus(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gdk), RevertToParent, gdk_x11_get_server_time(gdk));
    gdk_x11_display_error_trap_pop_ignored(display);
    return success();
  }
#endif
  gdk_window_focus(gdk, GDK_CURRENT_TIME);
  return success();
}

Result<void> GtkPlatform::close_window(const std::string& label) {
  WebWindow* w = find(label);
  if (!w) return failure("window not found: " + label);
  gtk_window_close(GTK_WINDOW(w->window));
  return success();
}

void GtkPlatform::evaluate(const std::string& label, const std::string& script) {
  WebWindow* w = find(label);
  if (!w || !is_embedded_uri(webkit_web_view_get_uri(w->view))) return;
  webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

bool GtkPlatform::is_embedded_uri(const char* uri) const {
  if (!uri) return false;
  std::string_view u(uri);
  if (u.starts_with(std::string(kAppOrigin) + "/")) return true;
  const auto& dev = runtime_.config.dev_url;
  return dev && !dev->empty() && u.starts_with(*dev);
}

WebKitWebView* GtkPlatform::view_of(const std::string& label) const {
  WebWindow* w = find(label);
  return w ? w->view : nullptr;
}

void GtkPlatform::page_finished(const std::string& label) {
  if (first_paint_traced_ || !tracing()) return;
  first_paint_traced_ = true;
  // Two animation frames after load: the first frame with content has been drawn.
  constexpr const char* kAfterPaint =
      "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;";
  webkit_web_view_call_async_javascript_function(
      view_of(label), kAfterPaint, -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject*, GAsyncResult*, gpointer) { trace("first-paint"); }, nullptr);
}

void GtkPlatform::window_destroyed(const std::string& label) {
  windows_.erase(label);
  if (windows_.empty()) quit(0);
}

int GtkPlatform::run(const std::function<void()>& first) {
  // The first iteration creates the start-up windows and runs setup before
  // the loop dispatches anything else.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        (*static_cast<const std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      const_cast<std::function<void()>*>(&first), nullptr);
  g_main_loop_run(loop_);
  return exit_status_;
}

void GtkPlatform::quit(int status) {
  exit_status_ = status;
  if (on_main_thread()) {
    g_main_loop_quit(loop_);
  } else {
    post([this] { g_main_loop_quit(loop_); });
  }
}

}  // namespace kelvora::shell::detail
