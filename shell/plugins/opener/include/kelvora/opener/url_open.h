#pragma once
// Opens a URL with the desktop's default handler for its scheme. Each
// platform implements it (Linux: linux/url_open_gio.cpp, Windows:
// windows/url_open_shell.cpp, in the opener's folder).
#include <functional>
#include <string>
#include <vector>

#include <kelvora/shell/result.h>

namespace kelvora::shell {

// `done` runs on the calling thread's event loop once the handler has been
// started, or with the reason it could not be.
void open_with_default_handler(const std::string& url, std::function<void(Result<void>)> done);

// Shows existing files selected in the user's file manager (Linux: the
// org.freedesktop.FileManager1 service), without opening them.
void reveal_in_file_manager(const std::vector<std::string>& paths, std::function<void(Result<void>)> done);

}  // namespace kelvora::shell
