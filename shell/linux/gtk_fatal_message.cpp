/*
 * Shows one modal GTK error dialog and blocks in its nested main loop until a response arrives,
 * either from the user or from a one-shot timer that answers in the user's place.
 */
#include <gtk/gtk.h>

#include <string>

#include "shell/fatal_message.h"

namespace kelvora::shell {

void show_fatal_message(std::string_view title, std::string_view heading, std::string_view text,
                        std::chrono::seconds time_limit) {
  if (!gtk_init_check(nullptr, nullptr)) return;
  // A string_view need not end in a NUL, which the C strings GTK takes must have, so both texts
  // are copied first.
  const std::string heading_text(heading);
  const std::string body(text);
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                             heading_text.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", body.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(title).c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  const guint timer = g_timeout_add_seconds(
      static_cast<guint>(time_limit.count()),
      [](gpointer window) {
        gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CLOSE);
        return G_SOURCE_REMOVE;
      },
      dialog);
  gtk_dialog_run(GTK_DIALOG(dialog));
  // Closed by the user: the timer is still pending (it removes itself once it fires).
  if (GSource* pending = g_main_context_find_source_by_id(nullptr, timer)) g_source_destroy(pending);
  // Destroyed only once the timer is gone, because its callback holds the bare dialog pointer.
  gtk_widget_destroy(dialog);
}

}  // namespace kelvora::shell
