// One window with its webview: page scripts, the bridge's message channel,
// navigation limits and icons.
#include <filesystem>

#include <kelvora/shell/engine/bridge.h>
#include <kelvora/shell/engine/trace.h>
#include "gtk_backend.h"

namespace kelvora::shell::detail {

namespace {

// Builds a GTK window around a WebKitGTK view and ties both to the platform. build_web_window sets
// up the content manager first, with page scripts and message handler, creates the view from it,
// configures the window and only then starts loading. The signal handlers carry the platform
// pointer and the window's label rather than a window pointer, so on_message looks the view up
// anew for each call. Messages and navigations are checked against the platform's idea of an
// embedded address, and page loads and the window's end are reported back by label.
struct Callbacks {
  GtkPlatform* platform;
  std::string label;
};

// A non-empty development address is used as it stands, and config.page is then ignored. Otherwise
// the page gets a leading slash if it lacks one: "index.html" becomes kAppOrigin + "/index.html",
// and an empty page becomes "/".
std::string app_url(const WindowConfig& config, const AppConfig& app) {
  if (app.dev_url && !app.dev_url->empty()) return *app.dev_url;
  std::string page = config.page;
  if (!page.starts_with('/')) page.insert(0, "/");
  return std::string(kAppOrigin) + page;
}

void add_page_scripts(WebKitUserContentManager* manager, const Runtime& runtime) {
  std::string source;
  // All scripts become one source. The newline ends a trailing line comment and the semicolon
  // keeps a script that starts with "(" from being read as a call on the one before. Two scripts
  // declaring the same top-level const would clash and stop the whole source.
  for (const auto& script : runtime.page_scripts) source += script + "\n;\n";
  std::string app_pattern = std::string(kAppOrigin) + "/*";
  std::string dev_pattern = runtime.config.dev_url.value_or("") + "*";
  // WebKit reads the list up to the first null, so without a development address only the app's
  // pattern counts.
  const char* allow[] = {app_pattern.c_str(), runtime.config.dev_url ? dev_pattern.c_str() : nullptr, nullptr};
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

// Script messages carry no origin; the view's current page decides. Only
// pages from the asset table (or the dev server) reach the shell.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* cb = static_cast<Callbacks*>(data);
  auto& runtime = cb->platform->runtime();
  WebKitWebView* view = cb->platform->view_of(cb->label);
  if (!view || !cb->platform->is_embedded_uri(webkit_web_view_get_uri(view)) || !jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "calls are accepted only from the app's own pages");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);

  // The answer may come after this handler has returned, so the reply is kept alive by an extra
  // reference. `send` gives that one reference back, which means it must run exactly once per
  // message.
  webkit_script_message_reply_ref(reply);
  GObjectRef<JSCContext> context(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));
  // Copies of `send` share this single reference to the script context, which is needed later to
  // create the answer's string value.
  auto shared_context = std::make_shared<GObjectRef<JSCContext>>(std::move(context));
  auto send = [reply, shared_context](std::string json) {
    JSCValue* answer = jsc_value_new_string(shared_context->get(), json.c_str());
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    webkit_script_message_reply_unref(reply);
  };
  runtime.handle_message(cb->label, message, std::move(send));
  return TRUE;
}

// TRUE means the decision was made here, FALSE leaves it to WebKit. Requests for a new window are
// always ignored, and response decisions keep their default treatment.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* cb = static_cast<Callbacks*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view u = uri ? uri : "";
  // Frames may only show the app's own pages; blank documents are harmless.
  if (cb->platform->is_embedded_uri(uri) || u == "about:blank" || u == "about:srcdoc") return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The runtime hears of a page at commit, when the new document replaces the old one, and the
// platform only once loading has finished.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* cb = static_cast<Callbacks*>(data);
  if (event == WEBKIT_LOAD_STARTED) detail::trace("load-started");
  if (event == WEBKIT_LOAD_FINISHED) detail::trace("load-finished");
  if (event == WEBKIT_LOAD_COMMITTED) cb->platform->runtime().page_committed(cb->label);
  if (event == WEBKIT_LOAD_FINISHED) cb->platform->page_finished(cb->label);
}

// Icon names are taken relative to the executable's directory. A file that cannot be loaded is
// skipped, and if none loads the window's icon list is left alone.
void set_icons(GtkWindow* window, const AppConfig& app) {
  auto dir = executable_directory();
  if (!dir) return;
  GList* list = nullptr;
  for (const auto& name : app.icons) {
    auto path = *dir / name;
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_file(path.c_str(), nullptr)) list = g_list_append(list, icon);
  }
  if (list) {
    gtk_window_set_icon_list(window, list);
    // The window holds its own references to the icons, so the list and the references made while
    // loading are released here.
    g_list_free_full(list, g_object_unref);
  }
}

// GTK has no setting for the maximise and minimise buttons; the window
// manager is asked, once the window exists on the display, to leave out
// what the configuration turns off.
void offer_window_functions(GtkWindow* window, const WindowConfig& c) {
  int removed = 0;
  if (!c.maximizable) removed |= GDK_FUNC_MAXIMIZE;
  if (!c.minimizable) removed |= GDK_FUNC_MINIMIZE;
  if (removed == 0) return;
  // The GDK window exists only from "realize" on. With GDK_FUNC_ALL set, the other bits name what
  // to take away: for a window that is only not maximizable, GDK_FUNC_ALL | GDK_FUNC_MAXIMIZE
  // leaves everything but maximising.
  g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer functions) {
                     gdk_window_set_functions(gtk_widget_get_window(widget),
                                              static_cast<GdkWMFunction>(GPOINTER_TO_INT(functions)));
                   }),
                   GINT_TO_POINTER(GDK_FUNC_ALL | removed));
}

void apply_window_config(GtkWindow* window, const WindowConfig& c) {
  gtk_window_set_title(window, c.title.c_str());
  gtk_window_set_default_size(window, c.width, c.height);
  gtk_window_set_resizable(window, c.resizable);
  gtk_window_set_deletable(window, c.closable);
  gtk_window_set_decorated(window, c.decorations);
  gtk_window_set_keep_above(window, c.always_on_top);
  gtk_window_set_keep_below(window, c.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, c.skip_taskbar);
  gtk_window_set_accept_focus(window, true);
  gtk_window_set_focus_on_map(window, c.focus);
  if (c.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (c.visible_on_all_workspaces) gtk_window_stick(window);
  GdkGeometry geometry{};
  int hints = 0;
  // One given side is enough to set the hint, and the other then gets a value that does not limit
  // it. A min_width of 400 alone gives 400 x 0, and a max_width of 800 alone gives 800 x
  // G_MAXINT16.
  if (c.min_width || c.min_height) {
    geometry.min_width = c.min_width.value_or(0);
    geometry.min_height = c.min_height.value_or(0);
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (c.max_width || c.max_height) {
    geometry.max_width = c.max_width.value_or(G_MAXINT16);
    geometry.max_height = c.max_height.value_or(G_MAXINT16);
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  offer_window_functions(window, c);
  if (c.maximized) gtk_window_maximize(window);
  if (c.fullscreen) gtk_window_fullscreen(window);
}

}  // namespace

std::unique_ptr<WebWindow> build_web_window(GtkPlatform& platform, WebKitWebContext* context,
                                            const WindowConfig& config) {
  const Runtime& runtime = platform.runtime();
  auto w = std::make_unique<WebWindow>();
  w->label = config.label;
  w->config = config;

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  add_page_scripts(manager, runtime);
  // Shared by the message, policy and load handlers, but owned by the message handler's closure
  // alone: free_callbacks deletes it when that closure goes. The other two connections must not
  // free it again.
  auto* callbacks = new Callbacks{&platform, config.label};
  auto free_callbacks = [](gpointer data, GClosure*) { delete static_cast<Callbacks*>(data); };
  // The name registered here has to equal the detail after "::" in the signal below, or on_message
  // is not called. Both steps come before the view exists, so no page can post a message too
  // early.
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageHandler.data(), nullptr);
  g_signal_connect_data(manager, "script-message-with-reply-received::kelvora", G_CALLBACK(on_message), callbacks,
                        free_callbacks, GConnectFlags(0));

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", runtime.config.dev_url.has_value(), "javascript-can-open-windows-automatically", FALSE,
      "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE, nullptr);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager, "settings",
                              settings, "is-controlled-by-automation", platform.automation(), nullptr));
  // The view holds its own references to the settings and the manager from here on.
  g_object_unref(settings);
  g_object_unref(manager);
  w->view = WEBKIT_WEB_VIEW(view);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), callbacks);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), callbacks);
  // window.close() or the driver closing its browsing context.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* v, gpointer) {
                     gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(v)));
                   }),
                   nullptr);

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(w->window);
  apply_window_config(window, config);
  set_icons(window, runtime.config);
  gtk_container_add(GTK_CONTAINER(window), view);
  add_zoom_keys(window, w->view);
  // The window's handler gets a record of its own, because the one above lives only as long as the
  // content manager's closure.
  auto* destroy_cb = new Callbacks{&platform, config.label};
  g_signal_connect_data(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                          auto* cb = static_cast<Callbacks*>(data);
                          cb->platform->window_destroyed(cb->label);
                        }),
                        destroy_cb, free_callbacks, GConnectFlags(0));

  // Loading starts after the handlers are connected, so the first navigation already passes
  // through on_decide_policy and on_load_changed.
  webkit_web_view_load_uri(w->view, app_url(config, runtime.config).c_str());
  if (config.visible) {
    gtk_widget_show_all(w->window);
    if (config.focus) gtk_window_present(window);
  }
  return w;
}

}  // namespace kelvora::shell::detail
