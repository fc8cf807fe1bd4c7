/*
 * Takes a page's message, decodes it and routes it to the application's dispatcher or to a
 * registered plugin operation, then sends the reply back on the main loop. It also delivers events
 * by running a script in each matching listener's window.
 */
#include <exception>
#include <memory>

#include <kelvora/shell/engine/bridge.h>
#include <kelvora/shell/engine/runtime.h>

namespace kelvora::shell::detail {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// Runs a handler, turning an escaped exception into a rejection.
template <typename F>
void guarded(const Responder& responder, F&& f) {
  // Covers only exceptions thrown during the call itself; work a handler moves to another thread
  // must report its own failures.
  try {
    f();
  } catch (const std::exception& e) {
    responder.reject(std::string("internal error: ") + e.what());
  } catch (...) {
    responder.reject("internal error");
  }
}

}  // namespace

void Runtime::handle_message(const std::string& window, std::string_view message,
                             std::function<void(std::string)> send) {
  // A plugin may answer later from another thread; replies reach the page
  // only through the main loop.
  auto self = shared_from_this();
  // Holding self keeps the Runtime alive until the last copy of the responder is gone, however
  // late the answer comes.
  auto responder = Responder([self, send = std::move(send)](Reply reply) {
    auto text = std::make_shared<std::string>(encode_reply(reply));
    if (self->platform->on_main_thread()) {
      send(std::move(*text));
    } else {
      self->platform->post([send, text] { send(std::move(*text)); });
    }
  });
  auto call = decode_call(message);
  if (!call) {
    responder.reject(call.error().message);
    return;
  }
  route(Invocation{std::move(call->name), std::move(call->args), window, handle()}, responder);
}

void Runtime::route(Invocation invocation, Responder responder) {
  const std::string& name = invocation.name;
  if (!name.starts_with(kPluginPrefix)) {
    guarded(responder, [&] {
      // A dispatcher that returns false must not have answered, since the rejection is sent here.
      if (!dispatcher || !dispatcher(invocation, responder)) responder.reject("command " + name + " not found");
    });
    return;
  }

  auto op = operations.find(name);
  bool always = op != operations.end() && op->second.always_allowed;
  // Permission is checked before existence, so an unknown operation is reported as unsupported
  // only to a window that was granted it.
  if (!always && !config.permissions.grants(invocation.window, name)) {
    responder.reject(name + " not allowed: the operation is not in the permission set of window '" + invocation.window +
                     "'");
    return;
  }
  if (op == operations.end()) {
    responder.reject(name + " is not supported by this shell");
    return;
  }
  // The invocation belongs to route and ends with it, so a handler that answers later must copy
  // what it needs.
  guarded(responder, [&] { op->second.handler(invocation, responder); });
}

void Runtime::deliver(const std::string& event, const Json& payload, std::string_view to_label) {
  for (const auto& listener : events.matching(event, to_label)) {
    Json data{{"event", event}, {"id", listener.id}, {"payload", payload}};
    platform->evaluate(listener.window, delivery_script(listener.handler, data));
  }
}

}  // namespace kelvora::shell::detail
