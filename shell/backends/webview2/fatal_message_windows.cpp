// The fatal stop's message window on Windows: a task dialog with the app's
// own "Kapat" button (a message box's button follows the system's language),
// closed by itself after the time limit; a message box where comctl32 has no
// task dialog.
#include <windows.h>
#include <commctrl.h>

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

using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// Found at run time: comctl32 has it only in version 6, which the manifest asks for.
TaskDialogIndirectFn task_dialog() {
  HMODULE comctl = LoadLibraryW(L"comctl32.dll");
  if (comctl == nullptr) return nullptr;
  return reinterpret_cast<TaskDialogIndirectFn>(reinterpret_cast<void*>(GetProcAddress(comctl, "TaskDialogIndirect")));
}

constexpr int kCloseButton = 100;

HRESULT CALLBACK on_task_dialog(HWND hwnd, UINT notification, WPARAM wparam, LPARAM, LONG_PTR limit_ms) {
  // TDN_TIMER comes about every 200 ms with the time since the dialog opened.
  if (notification == TDN_TIMER && static_cast<LONG_PTR>(wparam) >= limit_ms) {
    SendMessageW(hwnd, TDM_CLICK_BUTTON, kCloseButton, 0);
  }
  return S_OK;
}

bool show_task_dialog(const std::wstring& title, const std::wstring& heading, const std::wstring& text,
                      std::chrono::seconds time_limit) {
  TaskDialogIndirectFn show = task_dialog();
  if (show == nullptr) return false;
  const TASKDIALOG_BUTTON close{kCloseButton, L"Kapat"};
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.dwFlags = TDF_CALLBACK_TIMER | TDF_POSITION_RELATIVE_TO_WINDOW;
  config.pszWindowTitle = title.c_str();
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszMainInstruction = heading.c_str();
  config.pszContent = text.c_str();
  config.cButtons = 1;
  config.pButtons = &close;
  config.nDefaultButton = kCloseButton;
  config.pfCallback = on_task_dialog;
  config.lpCallbackData = static_cast<LONG_PTR>(std::chrono::milliseconds(time_limit).count());
  return SUCCEEDED(show(&config, nullptr, nullptr, nullptr));
}

}  // namespace

void show_fatal_message(std::string_view title, std::string_view heading, std::string_view text,
                        std::chrono::seconds time_limit) {
  // The app's windows go first: nothing runs them any more.
  EnumThreadWindows(GetCurrentThreadId(), hide, 0);
  if (show_task_dialog(wide_of(title), wide_of(heading), wide_of(text), time_limit)) return;
  const UINT_PTR timer = SetTimer(nullptr, 0, static_cast<UINT>(time_limit.count() * 1000), end_message);
  const std::wstring body = wide_of(std::string(heading) + "\n\n" + std::string(text));
  MessageBoxW(nullptr, body.c_str(), wide_of(title).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  if (timer) KillTimer(nullptr, timer);
}

}  // namespace kelvora::shell
