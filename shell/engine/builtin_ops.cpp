// Operations the shell itself answers: events, and the cheap read-only
// application, window and webview queries. Other granted operations answer
// "not supported" from the router.
#include <string>

#include <kelvora/shell/engine/runtime.h>
#include <kelvora/shell/version.h>

namespace kelvora::shell::detail {

namespace {

// Registers with always_allowed false, so a window needs the operation in its permission set. An
// existing entry of the same name is replaced.
void add(Runtime& runtime, std::string name, OperationHandler handler) {
  runtime.operations[std::move(name)] = {std::move(handler), false};
}

// A JSON field as a string; failure text names the field.
Result<std::string> string_arg(const Invocation& call, const char* field) {
  auto it = call.args.find(field);
  if (it == call.args.end() || !it->is_string()) return failure(std::string("missing string field '") + field + "'");
  return it->get<std::string>();
}

Result<std::uint64_t> id_arg(const Invocation& call, const char* field) {
  auto it = call.args.find(field);
  if (it == call.args.end() || !it->is_number_unsigned()) {
    // A non-negative integer may also be held as signed, for instance when the JSON was built from
    // an int. So 7 passes in either form, while -1, 1.5 and "7" are rejected.
    if (it != call.args.end() && it->is_number_integer() && it->get<long long>() >= 0) return it->get<std::uint64_t>();
    return failure(std::string("missing numeric field '") + field + "'");
  }
  return it->get<std::uint64_t>();
}

// The label a call addresses: args.label when given, else the calling window.
std::string target_window(const Invocation& call) {
  // A label that is present but not a string is treated as absent, so the calling window is used.
  auto it = call.args.find("label");
  return it != call.args.end() && it->is_string() ? it->get<std::string>() : call.window;
}

// The handlers capture the Runtime by reference because it owns them through its operations table;
// a shared pointer here would form a cycle and keep it alive.
void add_event_operations(Runtime& rt) {
  add(rt, "plugin:event|listen", [&rt](const Invocation& call, Responder r) {
    auto event = string_arg(call, "event");
    auto handler = id_arg(call, "handler");
    if (!event) return r.reject(event.error().message);
    if (!handler) return r.reject(handler.error().message);
    std::string label;
    if (auto target = call.args.find("target"); target != call.args.end() && target->is_object()) {
      // Only an "AnyLabel" target narrows the listener; other kinds leave the label empty, which
      // EventRegistry::matching treats as no restriction. A "kind" of the wrong JSON type throws,
      // and the router turns that into a rejection.
      if (target->value("kind", "") == "AnyLabel") label = target->value("label", "");
    }
    // The page gets the registry's id back and must send it as "eventId" to unlisten; "handler" is
    // the page's own number, used when an event is delivered.
    r.resolve(rt.events.add(call.window, *event, *handler, label));
  });
  add(rt, "plugin:event|unlisten", [&rt](const Invocation& call, Responder r) {
    auto event = string_arg(call, "event");
    auto id = id_arg(call, "eventId");
    if (!event) return r.reject(event.error().message);
    if (!id) return r.reject(id.error().message);
    // The result of remove() is ignored, so unlistening twice still resolves. Passing call.window
    // limits a page to removing its own listeners.
    rt.events.remove(call.window, *event, *id);
    r.resolve();
  });
  add(rt, "plugin:event|emit", [&rt](const Invocation& call, Responder r) {
    auto event = string_arg(call, "event");
    if (!event) return r.reject(event.error().message);
    // A missing payload is delivered as JSON null. With no label given, matching listeners in
    // every window are reached.
    rt.deliver(*event, call.args.value("payload", Json()));
    r.resolve();
  });
  add(rt, "plugin:event|emit_to", [&rt](const Invocation& call, Responder r) {
    auto event = string_arg(call, "event");
    if (!event) return r.reject(event.error().message);
    std::string label;
    // The target may be "main" or {"label": "main"}; both address window main. If no label can be
    // read, it stays empty and the event goes out as it does for emit.
    if (auto target = call.args.find("target"); target != call.args.end()) {
      if (target->is_string())
        label = target->get<std::string>();
      else if (target->is_object())
        label = target->value("label", "");
    }
    rt.deliver(*event, call.args.value("payload", Json()), label);
    r.resolve();
  });
}

void add_app_operations(Runtime& rt) {
  // The value is copied into the handler at registration, so the configuration must be filled in
  // before this runs and later changes to it do not show in the answers.
  auto constant = [&rt](std::string name, Json value) {
    add(rt, std::move(name), [value = std::move(value)](const Invocation&, Responder r) { r.resolve(value); });
  };
  constant("plugin:app|version", rt.config.identity.version);
  constant("plugin:app|name", rt.config.identity.product_name);
  constant("plugin:app|identifier", rt.config.identity.identifier);
  constant("plugin:app|shell_version", std::string(kShellVersion));
  constant("plugin:app|bundle_type", nullptr);  // not run from an installer bundle
  constant("plugin:app|supports_multiple_windows", true);
}

Json size_json(int w, int h) { return Json{{"width", w}, {"height", h}}; }

void add_window_operations(Runtime& rt) {
  // Each query reads one snapshot of the window's state.
  auto query = [&rt](std::string name, Json (*read)(const WindowState&)) {
    // The reader is a plain function pointer, so the lambdas passed to query must not capture
    // anything; each one sees only the snapshot it is given.
    add(rt, std::move(name), [&rt, read](const Invocation& call, Responder r) {
      auto label = target_window(call);
      // The state is looked up on every call, so a label whose window is not found gives a
      // rejection rather than stale values.
      auto state = rt.platform->window_state(label);
      if (!state) return r.reject("window not found: " + label);
      r.resolve(read(*state));
    });
  };
  query("plugin:window|title", [](const WindowState& s) { return Json(s.title); });
  query("plugin:window|inner_size", [](const WindowState& s) { return size_json(s.inner_width, s.inner_height); });
  query("plugin:window|outer_size", [](const WindowState& s) { return size_json(s.outer_width, s.outer_height); });
  query("plugin:window|inner_position", [](const WindowState& s) { return Json{{"x", s.x}, {"y", s.y}}; });
  query("plugin:window|outer_position", [](const WindowState& s) { return Json{{"x", s.x}, {"y", s.y}}; });
  query("plugin:window|scale_factor", [](const WindowState& s) { return Json(s.scale_factor); });
  query("plugin:window|is_visible", [](const WindowState& s) { return Json(s.visible); });
  query("plugin:window|is_focused", [](const WindowState& s) { return Json(s.focused); });
  query("plugin:window|is_maximized", [](const WindowState& s) { return Json(s.maximized); });
  query("plugin:window|is_minimized", [](const WindowState& s) { return Json(s.minimized); });
  query("plugin:window|is_fullscreen", [](const WindowState& s) { return Json(s.fullscreen); });
  query("plugin:window|is_resizable", [](const WindowState& s) { return Json(s.resizable); });
  query("plugin:window|is_decorated", [](const WindowState& s) { return Json(s.decorated); });
  query("plugin:window|is_always_on_top", [](const WindowState& s) { return Json(s.always_on_top); });
  query("plugin:window|is_maximizable", [](const WindowState& s) { return Json(s.maximizable); });
  query("plugin:window|is_minimizable", [](const WindowState& s) { return Json(s.minimizable); });
  query("plugin:window|is_closable", [](const WindowState& s) { return Json(s.closable); });
  // The answer is fixed, but it still goes through query, so an unknown label is rejected as for
  // the other queries.
  query("plugin:window|is_enabled", [](const WindowState&) { return Json(true); });
  query("plugin:window|theme", [](const WindowState&) { return Json(nullptr); });
  // The webview is reported as filling its window: the window's inner size here, and position 0,0
  // below.
  query("plugin:webview|webview_size", [](const WindowState& s) { return size_json(s.inner_width, s.inner_height); });
  query("plugin:webview|webview_position", [](const WindowState&) { return Json{{"x", 0}, {"y", 0}}; });

  // This answers with bare labels, while get_all_webviews answers with objects: window "main"
  // gives {"label": "main", "windowLabel": "main"}, the one label serving for both.
  auto labels = [&rt](const Invocation&, Responder r) { r.resolve(rt.platform->window_labels()); };
  add(rt, "plugin:window|get_all_windows", labels);
  add(rt, "plugin:webview|get_all_webviews", [&rt](const Invocation&, Responder r) {
    Json all = Json::array();
    for (const auto& label : rt.platform->window_labels()) all.push_back({{"label", label}, {"windowLabel", label}});
    r.resolve(all);
  });
}

}  // namespace

// Needs runtime.config to be set already, because the application constants are read during
// registration. The platform is used only when a window query is called.
void register_builtin_operations(Runtime& runtime) {
  add_event_operations(runtime);
  add_app_operations(runtime);
  add_window_operations(runtime);
}

}  // namespace kelvora::shell::detail
