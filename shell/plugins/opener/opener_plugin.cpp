#include <filesystem>

#include <kelvora/opener/opener.h>
#include <kelvora/shell/plugin_list.h>
#include <kelvora/opener/url.h>
#include <kelvora/opener/url_open.h>

namespace kelvora::shell {
namespace {

// Absolute paths of existing files, from "path" or "paths".
std::optional<std::vector<std::string>> paths_to_reveal(const Json& args) {
  // "path" and "paths" may come together, and "path" then goes first. A "path" that is not a
  // string is ignored, while one such element in "paths" refuses the whole request.
  std::vector<std::string> paths;
  if (args.contains("path") && args["path"].is_string()) paths.push_back(args["path"].get<std::string>());
  if (args.contains("paths") && args["paths"].is_array()) {
    for (const auto& p : args["paths"]) {
      if (!p.is_string()) return std::nullopt;
      paths.push_back(p.get<std::string>());
    }
  }
  if (paths.empty()) return std::nullopt;
  for (const auto& p : paths) {
    std::error_code ec;
    // With the error_code overload, a path that cannot be examined counts as missing instead of
    // throwing. One bad path refuses the whole list.
    if (!std::filesystem::path(p).is_absolute() || !std::filesystem::exists(p, ec)) return std::nullopt;
  }
  return paths;
}

// The permission set's URL patterns for open_url, matched against the URL
// with its scheme in lower case, as a URL parser reports it.
bool in_scope(const Invocation& call, const std::string& url) {
  auto scheme = url_scheme(url);
  if (!scheme) return false;
  return call.app.config().permissions.url_in_scope(call.name, *scheme + url.substr(scheme->size()));
}

void answer(const Responder& reply, const char* op, Result<void> done) {
  if (done) return reply.resolve();
  reply.reject(std::string(op) + ": " + done.error().message);
}

void open_url(const Invocation& call, Responder reply) {
  // A missing url becomes a null value, which the string check refuses like any other wrong type.
  const Json& url = call.args.contains("url") ? call.args["url"] : Json();
  if (!url.is_string()) return reply.reject("open_url: url must be a string");
  // Only the system's default handler; naming a program is not offered.
  if (call.args.contains("with") && !call.args["with"].is_null())
    return reply.reject("open_url: opening with a named program is not supported");
  const std::string text = url.get<std::string>();
  if (!opener_allows(text) || !in_scope(call, text)) return reply.reject("open_url: not allowed to open " + text);
  // The responder is captured by value because the callback may run after this function has
  // returned.
  open_with_default_handler(text, [reply](Result<void> opened) { answer(reply, "open_url", std::move(opened)); });
}

void reveal_item_in_dir(const Invocation& call, Responder reply) {
  auto paths = paths_to_reveal(call.args);
  if (!paths) return reply.reject("reveal_item_in_dir: absolute paths of existing files expected");
  reveal_in_file_manager(*paths,
                         [reply](Result<void> shown) { answer(reply, "reveal_item_in_dir", std::move(shown)); });
}

}  // namespace

// plugin:opener|open_url, |reveal_item_in_dir, and the page script for links
// that leave the app.
Plugin opener_plugin(const PluginSetup& /*setup*/) {
  return {"opener", [](PluginContext& ctx) -> Result<void> {
            ctx.add_operation("open_url", open_url);
            ctx.add_operation("reveal_item_in_dir", reveal_item_in_dir);
            ctx.add_page_script(std::string(kOpenerPageScript));
            return success();
          }};
}

}  // namespace kelvora::shell
