/*
 * Registers the open_url operation and the link-click script. The operation refuses a url that is
 * not a string, a named program and a URL that opener_allows turns down, in that order, before the
 * default handler is asked to open it.
 */
#include "opener.h"
#include "plugins.h"
#include "url_open.h"

namespace shell {

Plugin opener_plugin() {
  return {"opener", [](PluginContext& ctx) -> Result<void> {
            ctx.add_operation("open_url", [](const Invocation& call, Responder reply) {
              // A missing url becomes null and fails the string check below.
              const Json& url = call.args.contains("url") ? call.args["url"] : Json();
              if (!url.is_string()) return reply.reject("open_url: url must be a string");
              // Only the system's default handler; naming a program is not offered.
              if (call.args.contains("with") && !call.args["with"].is_null())
                return reply.reject("open_url: opening with a named program is not supported");
              const std::string text = url.get<std::string>();
              if (!opener_allows(text)) return reply.reject("open_url: not allowed to open " + text);
              // The responder is copied into the callback so that it can still answer after this
              // operation has returned.
              open_with_default_handler(text, [reply](Result<void> opened) {
                if (opened) return reply.resolve();
                reply.reject("open_url: " + opened.error().message);
              });
            });
            ctx.add_page_script(std::string(kOpenerPageScript));
            return success();
          }};
}

}  // namespace shell
