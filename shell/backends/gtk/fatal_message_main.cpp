// kelvora-fatal-message TITLE HEADING TEXT SECONDS: the fatal stop's message
// window, in a process of its own. Shown from inside the failing program, a
// window's nested main loop would also run that program's pages, page calls
// and hand-overs while the user reads; this process has nothing else to run.
// Exits 0 when the window was closed or its time ran out, 1 when it could
// not be shown (no display, wrong arguments).
#include <gtk/gtk.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace {

// The window counts as the app's own for the desktop (its name and class).
constexpr const char* kProgramName = "kelvora-desktop";
constexpr const char* kCloseLabel = "Kapat";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 1;
  const std::string_view seconds_text(argv[4]);
  unsigned seconds = 0;
  auto [end, error] = std::from_chars(seconds_text.data(), seconds_text.data() + seconds_text.size(), seconds);
  if (error != std::errc() || end != seconds_text.data() + seconds_text.size() || seconds == 0) return 1;
  g_set_prgname(kProgramName);
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  // The button is the app's own word: GTK's stock "Close" follows the
  // system's language, which need not be the app's.
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s", argv[2]);
  gtk_dialog_add_button(GTK_DIALOG(dialog), kCloseLabel, GTK_RESPONSE_CLOSE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", argv[3]);
  gtk_window_set_title(GTK_WINDOW(dialog), argv[1]);
  // A screen reader names the window by its title, not GTK's English "Error".
  atk_object_set_name(gtk_widget_get_accessible(dialog), argv[1]);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  g_timeout_add_seconds(
      seconds,
      [](gpointer window) {
        gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CLOSE);
        return G_SOURCE_REMOVE;
      },
      dialog);
  gtk_dialog_run(GTK_DIALOG(dialog));
  // As the app does after a fatal stop: no teardown of what GTK keeps for the process.
  std::_Exit(0);
}
