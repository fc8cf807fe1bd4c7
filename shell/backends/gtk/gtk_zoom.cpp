// Keyboard zoom of the window's webview: Ctrl with Plus (or =) and Minus
// step through the zoom levels, Ctrl+0 goes back to 100 %. Handled on the
// window before the page sees the keys, as a browser does.
#include <kelvora/shell/engine/zoom.h>
#include "gtk_backend.h"

namespace kelvora::shell::detail {

namespace {

std::optional<ZoomStep> zoom_step_of(const GdkEventKey& key) {
  constexpr auto kModifiers = GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK;
  // Shift is left out of the test: on many layouts "+" needs it.
  if ((key.state & kModifiers) != GDK_CONTROL_MASK) return std::nullopt;
  switch (key.keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      return ZoomStep::kIn;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract:
      return ZoomStep::kOut;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      return ZoomStep::kReset;
    default:
      return std::nullopt;
  }
}

gboolean on_key_press(GtkWidget*, GdkEventKey* key, gpointer data) {
  auto step = zoom_step_of(*key);
  if (!step) return FALSE;
  auto* view = WEBKIT_WEB_VIEW(data);
  webkit_web_view_set_zoom_level(view, next_zoom_level(webkit_web_view_get_zoom_level(view), *step));
  return TRUE;
}

}  // namespace

void add_zoom_keys(GtkWindow* window, WebKitWebView* view) {
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), view);
}

}  // namespace kelvora::shell::detail
