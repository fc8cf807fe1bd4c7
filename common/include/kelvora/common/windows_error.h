#pragma once
// The system's own description of a Windows error code, as UTF-8, for the
// messages of the Windows mechanisms.
#ifdef _WIN32
#include <windows.h>

#include <string>
#include <string_view>

#include <kelvora/common/utf8.h>

namespace kelvora {

// FormatMessage's text without its trailing line break, or "error <code>"
// when the system has none.
inline std::string windows_error_text(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason = length > 0 ? utf8_of(std::wstring_view(text, length)) : "";
  if (text != nullptr) LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ')) reason.pop_back();
  if (reason.empty()) reason = "error " + std::to_string(code);
  return reason;
}

}  // namespace kelvora
#endif
