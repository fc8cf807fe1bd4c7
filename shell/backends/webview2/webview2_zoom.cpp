// Keyboard zoom of the window's webview: Ctrl with Plus (or =) and Minus
// step through the zoom levels, Ctrl+0 goes back to 100 %. Taken from the
// controller's accelerator keys, before the page sees them, as on Linux.
#include <optional>

#include <kelvora/shell/engine/zoom.h>
#include "webview2_backend.h"

namespace kelvora::shell::detail {

namespace {

bool held(int key) { return GetKeyState(key) < 0; }

std::optional<ZoomStep> zoom_step_of(UINT key) {
  // Shift is left out of the test: on many layouts "+" needs it.
  if (!held(VK_CONTROL) || held(VK_MENU) || held(VK_LWIN) || held(VK_RWIN)) return std::nullopt;
  switch (key) {
    case VK_OEM_PLUS:
    case VK_ADD:
      return ZoomStep::kIn;
    case VK_OEM_MINUS:
    case VK_SUBTRACT:
      return ZoomStep::kOut;
    case '0':
    case VK_NUMPAD0:
      return ZoomStep::kReset;
    default:
      return std::nullopt;
  }
}

}  // namespace

void add_zoom_keys(ICoreWebView2Controller* controller) {
  EventRegistrationToken token;
  controller->add_AcceleratorKeyPressed(
      callback<ICoreWebView2AcceleratorKeyPressedEventHandler>([](ICoreWebView2Controller* sender,
                                                                  ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
        COREWEBVIEW2_KEY_EVENT_KIND kind{};
        UINT key = 0;
        if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key))) return S_OK;
        if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN) return S_OK;
        const auto step = zoom_step_of(key);
        if (!step) return S_OK;
        double zoom = kDefaultZoom;
        sender->get_ZoomFactor(&zoom);
        sender->put_ZoomFactor(next_zoom_level(zoom, *step));
        return args->put_Handled(TRUE);
      }).Get(),
      &token);
}

}  // namespace kelvora::shell::detail
