// What the WebView2 environment is created with, and its failures' texts.
#include <shlobj.h>

#include <kelvora/common/utf8.h>
#include <kelvora/common/windows_error.h>
#include "webview2_backend.h"

namespace kelvora::shell::detail {

using Microsoft::WRL::Make;

// Prepares what the WebView2 environment needs before it is created: options that register the
// app's scheme, and a data folder for the app's identifier. Failures of the system calls pass
// through webview_failure, which turns an HRESULT into a readable message.
Result<ComPtr<ICoreWebView2EnvironmentOptions>> environment_options(const Runtime&) {
  auto options = Make<CoreWebView2EnvironmentOptions>();
  auto scheme = Make<CoreWebView2CustomSchemeRegistration>(kAppSchemeW);
  if (!options || !scheme) return failure("out of memory for the WebView2 options");
  // Secure, so the pages are a secure context; with an authority, so their
  // origin is kelvora-app://localhost; reachable from the app's own origin.
  scheme->put_TreatAsSecure(TRUE);
  scheme->put_HasAuthorityComponent(TRUE);
  const std::wstring origin = wide_of(kAppOrigin);
  LPCWSTR origins[] = {origin.c_str()};
  scheme->SetAllowedOrigins(1, origins);
  // Custom schemes can be set only through this later interface of the options object, so it is
  // asked for separately.
  ComPtr<ICoreWebView2EnvironmentOptions4> with_schemes;
  if (FAILED(options.As(&with_schemes))) return failure("the WebView2 options take no custom schemes");
  ICoreWebView2CustomSchemeRegistration* registrations[] = {scheme.Get()};
  const HRESULT set = with_schemes->SetCustomSchemeRegistrations(1, registrations);
  if (FAILED(set)) return webview_failure("the app's scheme could not be registered", set);
  ComPtr<ICoreWebView2EnvironmentOptions> plain;
  options.As(&plain);
  return plain;
}

Result<std::wstring> user_data_folder(const std::string& identifier) {
  PWSTR base = nullptr;
  const HRESULT found = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base);
  if (FAILED(found)) {
    // The shell may hand out a buffer even on failure, so it is released on both paths.
    if (base) CoTaskMemFree(base);
    return webview_failure("the local application data folder was not found", found);
  }
  std::wstring folder = std::wstring(base) + L"\\" + wide_of(identifier);
  CoTaskMemFree(base);
  // Only the last folder level is created, so the identifier must be a single folder name. A
  // folder left by an earlier run is accepted.
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return webview_failure("the webview's data folder could not be created", HRESULT_FROM_WIN32(GetLastError()));
  }
  return folder;
}

// The caller's wording matters: the hint about a missing runtime appears only if `what` contains
// "environment". Any other step failing with ERROR_FILE_NOT_FOUND keeps the system's text.
Error webview_failure(const std::string& what, HRESULT hr) {
  std::string text = windows_error_text(static_cast<DWORD>(hr));
  // What the loader answers when no runtime is installed.
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) && what.find("environment") != std::string::npos) {
    text = "the Microsoft Edge WebView2 Runtime is not installed (" + text + ")";
  }
  return Error{what + ": " + text};
}

}  // namespace kelvora::shell::detail
