#pragma once
// The page bridge `window.__KELVORA__` and the wire format between page and shell.
//
// Page -> shell: one script message (handler "kelvora") carrying the JSON text
//   {"cmd": name, "args": object}; the message's reply is the JSON text
//   {"ok": bool, "value": any}, which the bridge turns into resolve/reject.
// Shell -> page: a script calling __KELVORA__.__deliver(callbackId, data).
// Where script messages have no reply (WebView2), the call carries
// "reply": callbackId and the reply text is delivered to that callback.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <kelvora/shell/invoke.h>
#include <kelvora/shell/json.h>
#include <kelvora/shell/result.h>

namespace kelvora::shell::detail {

inline constexpr std::string_view kMessageHandler = "kelvora";

struct PageCall {
  std::string name;
  Json args;
};

std::string bridge_script();
Result<PageCall> decode_call(std::string_view message);
// The callback a call without a reply channel wants its reply text sent to.
std::optional<std::uint64_t> reply_callback(std::string_view message);
std::string encode_reply(const Reply& reply);
std::string delivery_script(std::uint64_t callback, const Json& data);
// JSON text that never throws: invalid UTF-8 is replaced, not rejected.
std::string to_json_text(const Json& value);

}  // namespace kelvora::shell::detail
