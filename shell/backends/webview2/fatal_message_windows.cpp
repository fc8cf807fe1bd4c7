// The fatal stop's message window on Windows: a message box, closed by
// itself after the time limit.
#include <windows.h>

#include <string>

#include <kelvora/common/utf8.h>
#include <kelvora/shell/fatal_message.h>

namespace kelvora::shell {

namespace {

BOOL CALLBACK hide(HWND hwnd, LPARAM) {
  ShowWindow(hwnd, SW_HIDE);
  return TRUE;
}

// The message box is the thread's only dialog: the timer ends it.
void CALLBACK end_message(HWND, UINT, UINT_PTR, DWORD) {
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND hwnd, LPARAM) -> BOOL {
        wchar_t name[16] = {};
        GetClassNameW(hwnd, name, 16);
        if (std::wstring_view(name) == L"#32770") EndDialog(hwnd, IDOK);
        return TRUE;
      },
      0);
}

}  // namespace

void show_fatal_message(std::string_view title, std::string_view heading, std::string_view text,
                        std::chrono::seconds time_limit) {
  // The app's windows go first: nothing runs them any more.
  EnumThreadWindows(GetCurrentThreadId(), hide, 0);
  const UINT_PTR timer = SetTimer(nullptr, 0, static_cast<UINT>(time_limit.count() * 1000), end_message);
  const std::wstring body = wide_of(std::string(heading) + "\n\n" + std::string(text));
  MessageBoxW(nullptr, body.c_str(), wide_of(title).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  if (timer) KillTimer(nullptr, timer);
}

}  // namespace kelvora::shell
