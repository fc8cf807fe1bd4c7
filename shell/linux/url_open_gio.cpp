// GIO picks the user's default handler for the URL's scheme (mimeapps.list,
// or the desktop portal inside a sandbox), like xdg-open but without a shell.
#include <gio/gio.h>

#include <memory>

#include "../plugins/url_open.h"

namespace shell {
namespace {

using Done = std::function<void(Result<void>)>;

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) return (*done)(success());
  std::string message = error ? error->message : "no handler";
  g_clear_error(&error);
  (*done)(failure(message));
}

}  // namespace

void open_with_default_handler(const std::string& url, std::function<void(Result<void>)> done) {
  auto owned = std::make_unique<Done>(std::move(done));
  g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, on_launched, owned.release());
}

}  // namespace shell
