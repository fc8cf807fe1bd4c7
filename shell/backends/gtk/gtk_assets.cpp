// The custom scheme handler: the pages come from the executable, never from disk.
#include <cstring>

#include <kelvora/shell/engine/asset_response.h>
#include "gtk_backend.h"

namespace kelvora::shell::detail {

namespace {

// Answers the request with the whole body at once. The string moves to the heap because WebKit may
// read the stream after this function has returned; the GBytes deletes it with its last reference.
void respond(WebKitURISchemeRequest* request, int status, const char* mime, std::string body) {
  auto* holder = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      holder->data(), holder->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, holder);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime);
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_response_set_content_type(response, mime);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only the references made here; the objects live on as long as WebKit holds its own.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

// Splits the address into host and path and leaves the choice of status, type and body to
// asset_response. An address that cannot be parsed gives two empty strings and is answered the
// same way.
void serve_asset(WebKitURISchemeRequest* request, const AssetTable& assets) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  // The host can be null, which std::string does not accept. Both parts are copied before the GUri
  // that owns them is released.
  std::string host = parsed && g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  std::string path = parsed ? g_uri_get_path(parsed) : "";
  if (parsed) g_uri_unref(parsed);

  auto response = asset_response(assets, host, path);
  respond(request, response.status, response.mime_type.c_str(), std::move(response.body));
}

}  // namespace kelvora::shell::detail
