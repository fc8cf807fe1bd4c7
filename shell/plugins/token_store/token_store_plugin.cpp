/*
 * Exposes the credential store to callers as get, set and remove operations. Each handler
 * validates the key from the call's JSON arguments, starts the store operation and answers through
 * its responder when that completes. The handlers share one store, and the lambdas registered for
 * them keep it alive.
 */
#include <memory>

#include <kelvora/shell/plugin_list.h>
#include <kelvora/token_store/token_store.h>

namespace kelvora::shell {
namespace {

constexpr std::size_t kMaxKeyBytes = 128;
// Counted in bytes, not characters. On Windows a value of exactly this size takes 26 parts: 2558
// bytes in the first, the other 62978 in 25 more.
constexpr std::size_t kMaxValueBytes = 64 * 1024;

// Keys are names such as "access_token": short, printable, no separators
// that could blur one entry into another.
std::optional<std::string> key_of(const Json& args) {
  if (!args.is_object() || !args.contains("key") || !args["key"].is_string()) return std::nullopt;
  std::string key = args["key"].get<std::string>();
  if (key.empty() || key.size() > kMaxKeyBytes) return std::nullopt;
  // Refusing '/' matters to the Windows store, which names extra parts "<key>/<n>": a key "a/1"
  // would collide with part 1 of "a". Non-ASCII bytes fail these ranges too.
  for (char c : key) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    if (!ok) return std::nullopt;
  }
  return key;
}

// Shared by set and remove, whose store failures reach the caller as rejections, whereas get
// resolves to null.
void answer(const Responder& reply, Result<void> done) {
  if (done) return reply.resolve();
  reply.reject(done.error().message);
}

using Store = std::shared_ptr<TokenStore>;

void get_entry(const Store& store, const Invocation& call, Responder reply) {
  auto key = key_of(call.args);
  if (!key) return reply.reject("token-store: invalid key");
  // An unusable store reads as "nothing stored"; so does what another
  // program left under our name that is not text the page can take.
  store->get(*key, [reply](Result<std::optional<std::string>> read) {
    reply.resolve(read && *read && is_valid_utf8(**read) ? Json(**read) : Json(nullptr));
  });
}

void set_entry(const Store& store, const Invocation& call, Responder reply) {
  auto key = key_of(call.args);
  if (!key) return reply.reject("token-store: invalid key");
  // A missing value becomes null and fails the string test below; an empty string passes.
  const Json& value = call.args.contains("value") ? call.args["value"] : Json();
  if (!value.is_string() || value.get_ref<const std::string&>().size() > kMaxValueBytes)
    return reply.reject("token-store: value must be a string");
  store->set(*key, value.get<std::string>(), [reply](Result<void> done) { answer(reply, std::move(done)); });
}

void remove_entry(const Store& store, const Invocation& call, Responder reply) {
  auto key = key_of(call.args);
  if (!key) return reply.reject("token-store: invalid key");
  store->remove(*key, [reply](Result<void> done) { answer(reply, std::move(done)); });
}

}  // namespace

// plugin:token-store|get, |set, |remove, always allowed.
Plugin token_store_plugin(const PluginSetup& /*setup*/) {
  return {
      "token-store", [](PluginContext& ctx) -> Result<void> {
        // The application's identifier becomes the service name, which keeps its entries apart
        // from those of other applications.
        auto store = std::make_shared<TokenStore>(TokenStoreOptions{.service = ctx.config().identity.identifier});
        using Run = void (*)(const Store&, const Invocation&, Responder);
        const std::pair<const char*, Run> ops[] = {{"get", get_entry}, {"set", set_entry}, {"remove", remove_entry}};
        for (const auto& [op, handler] : ops) {
          // The handler pointer is copied into the lambda, since the table is gone once setup
          // returns.
          ctx.add_always_allowed_operation(op, [store, run = handler](const Invocation& call, Responder reply) {
            run(store, call, std::move(reply));
          });
        }
        return success();
      }};
}

}  // namespace kelvora::shell
