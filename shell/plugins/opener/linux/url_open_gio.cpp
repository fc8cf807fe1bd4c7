// GIO picks the user's default handler for the URL's scheme (mimeapps.list,
// or the desktop portal inside a sandbox), like xdg-open but without a shell.
#include <gio/gio.h>

#include <memory>

#include <kelvora/opener/url_open.h>

namespace kelvora::shell {
namespace {

using Done = std::function<void(Result<void>)>;

// Takes back the callback that open_with_default_handler released into the user data, so the
// unique_ptr frees it on either return path.
void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) return (*done)(success());
  // The text is copied before g_clear_error frees the GError that owns it.
  std::string message = error ? error->message : "no handler";
  g_clear_error(&error);
  (*done)(failure(message));
}

}  // namespace

// The launch finishes after this function has returned, so the callback moves to the heap and its
// ownership travels through the user data pointer to on_launched.
void open_with_default_handler(const std::string& url, std::function<void(Result<void>)> done) {
  auto owned = std::make_unique<Done>(std::move(done));
  g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, on_launched, owned.release());
}

}  // namespace kelvora::shell

namespace kelvora::shell {
namespace {

void on_revealed(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  // Only the arrival of a reply counts as success; its content is not read, but the reference is
  // ours to drop.
  if (reply) {
    g_variant_unref(reply);
    return (*done)(success());
  }
  std::string message = error ? error->message : "no file manager";
  g_clear_error(&error);
  (*done)(failure(message));
}

}  // namespace

void reveal_in_file_manager(const std::vector<std::string>& paths, std::function<void(Result<void>)> done) {
  GError* error = nullptr;
  // This step blocks, and without a session bus the callback runs before the function returns
  // rather than later from on_revealed.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string message = error ? error->message : "no session bus";
    g_clear_error(&error);
    return done(failure(message));
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& path : paths) {
    // The conversion yields null for a path that is not absolute. Such a path is left out of the
    // list, and g_free accepts the null.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri) g_variant_builder_add(&uris, "s", uri);
    g_free(uri);
  }
  auto owned = std::make_unique<Done>(std::move(done));
  // Building the "(ass)" tuple consumes the builder, so it needs no clearing. The tuple holds the
  // URI array and an empty second string. After 10 seconds without a reply, on_revealed receives a
  // timeout error.
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, on_revealed, owned.release());
  // The pending call keeps its own reference to the connection, so this one can go at once.
  g_object_unref(bus);
}

}  // namespace kelvora::shell
