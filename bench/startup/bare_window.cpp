// The baseline for the start-up benchmark: a bare GTK + WebKitGTK window of
// the same size loading one static page from a Brotli asset table built the
// same way as the app's, with none of the app's shell, plugins or model.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <kelvora/shell/assets.h>

namespace bare_pages {
kelvora::shell::AssetTable embedded_assets();
}

namespace {

// Stamps come from the steady clock, so differences between milestones are unaffected by changes
// to the wall clock.
void trace(const char* milestone) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
  std::fprintf(stderr, "kelvora-trace %s %lld\n", milestone, static_cast<long long>(ns.count()));
  std::fflush(stderr);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  // Built at the first request and kept for the later ones.
  static const kelvora::shell::AssetTable kTable = bare_pages::embedded_assets();
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path == "/") path = "/index.html";
  const kelvora::shell::Asset* asset = kTable.find(path);
  // An unknown path becomes a failed result, so it leaves by the same exit as a failed
  // decompression; past that check `asset` cannot be null.
  auto body = asset ? kelvora::shell::AssetTable::decompress(*asset)
                    : kelvora::shell::Result<std::string>(kelvora::shell::failure("missing"));
  if (!body) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // WebKit may read the stream after this handler returns, so the body moves to the heap. The
  // GBytes points into that string without copying it, and deletes it when the last reference
  // goes.
  auto* holder = new std::string(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(
      holder->data(), holder->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, holder);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)),
                                   std::string(asset->mime_type).c_str());
  // Drops only the local references: the request holds the stream, and the stream holds the bytes.
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  // A frame callback runs before its frame is painted, so the script waits for a second one, which
  // comes after the first frame's turn to paint. The milestone is traced when the promise settles.
  webkit_web_view_call_async_javascript_function(
      view, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;", -1, nullptr,
      nullptr, nullptr, nullptr, +[](GObject*, GAsyncResult*, gpointer) { trace("first-paint"); }, nullptr);
}

}  // namespace

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_STARTED) trace("load-started");
  if (event == WEBKIT_LOAD_FINISHED) trace("load-finished");
}

int main(int argc, char** argv) {
  // Stamped before gtk_init, so toolkit start-up counts.
  trace("build-started");
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  // The context can only be set at construction, hence g_object_new.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  // Handlers run in connection order, so load-finished is traced before on_load starts its script.
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
  gtk_widget_show_all(window);
  // Sends the queued window requests to the display server before the stamp.
  gdk_display_flush(gdk_display_get_default());
  trace("window-shown");
  gtk_main();
  return 0;
}
