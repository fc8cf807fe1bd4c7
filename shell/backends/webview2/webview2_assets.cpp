// The custom scheme's answers: the pages come from the executable, never from disk.
#include <shlwapi.h>

#include <kelvora/shell/engine/asset_response.h>
#include <kelvora/common/utf8.h>
#include "webview2_backend.h"

namespace kelvora::shell::detail {

namespace {

// Answers the webview's requests for the app's scheme out of the asset table. serve_asset takes
// the address from the request, split cuts it into host and path, asset_response picks the
// content, and the result goes back as a stream with status and headers.
struct HostAndPath {
  std::string host, path;
};

// "kelvora-app://<host><path>[?query][#fragment]", as the webview gives it.
HostAndPath split(std::string_view uri) {
  constexpr std::string_view kPrefix = "kelvora-app://";
  if (!uri.starts_with(kPrefix)) return {};
  uri.remove_prefix(kPrefix.size());
  uri = uri.substr(0, uri.find_first_of("?#"));
  const auto slash = uri.find('/');
  if (slash == std::string_view::npos) return {std::string(uri), "/"};
  return {std::string(uri.substr(0, slash)), std::string(uri.substr(slash))};
}

const char* reason_of(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    default:
      return "Internal Server Error";
  }
}

}  // namespace

HRESULT serve_asset(ICoreWebView2Environment* environment, ICoreWebView2WebResourceRequestedEventArgs* args,
                    const AssetTable& assets) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  LPWSTR raw_uri = nullptr;
  // When the request cannot be read, no response is set and the event still counts as handled
  // without error.
  if (FAILED(args->get_Request(&request)) || !request || FAILED(request->get_Uri(&raw_uri))) return S_OK;
  const auto [host, path] = split(utf8_from_co_string(raw_uri));
  const auto response = asset_response(assets, host, path);

  ComPtr<IStream> body;
  // The stream holds its own copy of the bytes, so it may outlive `response`. Attach takes over
  // the new stream's reference without adding another.
  body.Attach(
      SHCreateMemStream(reinterpret_cast<const BYTE*>(response.body.data()), static_cast<UINT>(response.body.size())));
  if (!body) return E_OUTOFMEMORY;
  const std::wstring headers =
      wide_of("Content-Type: " + response.mime_type + "\r\nCache-Control: no-cache\r\nX-Content-Type-Options: nosniff");
  ComPtr<ICoreWebView2WebResourceResponse> answer;
  const HRESULT created = environment->CreateWebResourceResponse(
      body.Get(), response.status, wide_of(reason_of(response.status)).c_str(), headers.c_str(), &answer);
  if (FAILED(created)) return created;
  return args->put_Response(answer.Get());
}

}  // namespace kelvora::shell::detail
