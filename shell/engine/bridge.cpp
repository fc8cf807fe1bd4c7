/*
 * Supplies the script that gives a page window.__KELVORA__, and the native helpers that read its
 * calls and write replies. invoke() sends a JSON text with cmd and args, which decode_call()
 * reads. WebKit hands the answer back itself, while for WebView2 the script registers a one-time
 * callback and sends its id as reply, which reply_callback() extracts and delivery_script() can
 * answer. Event handlers use the same callback table but stay until unlisten() removes them.
 */
#include <kelvora/shell/engine/bridge.h>

namespace kelvora::shell::detail {

namespace {

// Runs before any page script. Kept dependency-free and frozen so page code
// cannot replace the bridge's methods.
constexpr std::string_view kBridge = R"JS((function () {
  'use strict';
  if (window.__KELVORA__) return;
  const callbacks = new Map();
  let nextCallback = 1;
  const listenerHandlers = new Map();

  function transformCallback(fn, once = false) {
    const id = nextCallback++;
    callbacks.set(id, { fn, once });
    return id;
  }

  function deliver(id, data) {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.fn(data);
  }

  // WebKit answers a script message; WebView2's postMessage has no answer,
  // so the shell calls the reply's callback instead.
  const webkit = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kelvora;
  const webview = window.chrome && window.chrome.webview;
  const channel = webkit
    ? (call) => webkit.postMessage(JSON.stringify(call))
    : webview
      ? (call) => new Promise((resolve) => {
          webview.postMessage(JSON.stringify({ ...call, reply: transformCallback(resolve, true) }));
        })
      : null;

  async function invoke(cmd, args = {}, options) {
    if (!channel) throw 'bridge unavailable';
    const reply = JSON.parse(await channel({ cmd, args, options }));
    if (reply.ok) return reply.value;
    throw reply.value;
  }

  async function listen(event, handler, options) {
    const target = options && typeof options.target === 'string'
      ? { kind: 'AnyLabel', label: options.target }
      : { kind: 'Any' };
    const handlerId = transformCallback(handler);
    let eventId;
    try {
      eventId = await invoke('plugin:event|listen', { event, target, handler: handlerId });
    } catch (e) {
      callbacks.delete(handlerId);
      throw e;
    }
    listenerHandlers.set(event + '\u0000' + eventId, handlerId);
    return () => unlisten(event, eventId);
  }

  async function unlisten(event, eventId) {
    const key = event + '\u0000' + eventId;
    const handlerId = listenerHandlers.get(key);
    if (handlerId !== undefined) {
      listenerHandlers.delete(key);
      callbacks.delete(handlerId);
    }
    await invoke('plugin:event|unlisten', { event, eventId });
  }

  Object.defineProperty(window, '__KELVORA__', {
    value: Object.freeze({
      invoke,
      transformCallback,
      event: Object.freeze({ listen, unlisten }),
      __deliver: deliver,
    }),
    writable: false,
    configurable: false,
  });
})();
)JS";

}  // namespace

std::string bridge_script() { return std::string(kBridge); }

// Invalid UTF-8 becomes U+FFFD instead of making dump throw; the output is compact, with non-ASCII
// characters left as they are.
std::string to_json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Result<PageCall> decode_call(std::string_view message) {
  // With exceptions off, a parse error yields a discarded value, which is not an object, so bad
  // JSON ends in the failure below.
  Json call = Json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (!call.is_object()) return failure("malformed call: not a JSON object");
  auto cmd = call.find("cmd");
  if (cmd == call.end() || !cmd->is_string()) return failure("malformed call: missing command name");
  // Missing or null args become {}, so a decoded call has an object here in either case; an array
  // such as [1] is refused.
  Json args = Json::object();
  if (auto a = call.find("args"); a != call.end() && !a->is_null()) {
    if (!a->is_object()) return failure("malformed call: arguments must be an object");
    args = *a;
  }
  return PageCall{cmd->get<std::string>(), std::move(args)};
}

std::optional<std::uint64_t> reply_callback(std::string_view message) {
  Json call = Json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (!call.is_object()) return std::nullopt;
  auto reply = call.find("reply");
  // Ids count up from 1 in the script, so -1, 1.5 or the string "7" cannot be one and gives no
  // callback.
  if (reply == call.end() || !reply->is_number_unsigned()) return std::nullopt;
  return reply->get<std::uint64_t>();
}

// invoke() runs JSON.parse on what it gets, so the page must receive this as text; ok decides
// whether value is returned or thrown.
std::string encode_reply(const Reply& reply) { return to_json_text(Json{{"ok", reply.ok}, {"value", reply.value}}); }

// The && test makes this a no-op on a page without the bridge. Callback 7 with the string hi as
// data ends in __deliver(7,"hi").
std::string delivery_script(std::uint64_t callback, const Json& data) {
  return "window.__KELVORA__&&window.__KELVORA__.__deliver(" + std::to_string(callback) + "," + to_json_text(data) +
         ");";
}

}  // namespace kelvora::shell::detail
