#include <fcntl.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <kelvora/shell/fatal_message.h>

extern char** environ;

namespace kelvora::shell {

namespace {

constexpr const char* kHelperName = "kelvora-fatal-message";

// The app's windows go first: nothing runs them any more (no main loop
// while the message is up), and a frozen window would sit behind it.
void hide_own_windows() {
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) gtk_widget_hide(GTK_WIDGET(item->data));
  g_list_free(windows);
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

}  // namespace

void show_fatal_message(std::string_view title, std::string_view heading, std::string_view text,
                        std::chrono::seconds time_limit) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  const std::string helper = (exe.parent_path() / kHelperName).string();
  if (gdk_display_get_default() != nullptr) hide_own_windows();

  std::vector<std::string> args = {helper, std::string(title), std::string(heading), std::string(text),
                                   std::to_string(time_limit.count())};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The failure stays the last line on standard error: GTK's own remarks
  // about the message window are not the user's concern.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace kelvora::shell
