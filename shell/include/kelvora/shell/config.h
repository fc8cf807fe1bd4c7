#pragma once
// Everything the shell is built from; compiled in by the application.
#include <optional>
#include <string>
#include <vector>

#include <kelvora/shell/assets.h>
#include <kelvora/shell/json.h>
#include <kelvora/shell/permissions.h>

namespace kelvora::shell {

struct Identity {
  std::string product_name;  // window class name, application info
  std::string version;
  std::string identifier;  // reverse-DNS id; keys per-application data
  std::string executable;
};

struct WindowConfig {
  std::string label;
  std::string page = "index.html";  // path inside the asset table
  std::string title;
  int width = 800;  // inner size, logical pixels
  int height = 600;
  std::optional<int> min_width, min_height, max_width, max_height;
  bool create_at_start = true;
  bool visible = true;
  bool focus = true;
  bool resizable = true;
  bool maximizable = true;  // only a resizable window can be maximised
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool center = false;
};

struct AppConfig {
  Identity identity;
  std::vector<WindowConfig> windows;
  AssetTable assets;
  // When set (development builds only), pages load from this URL instead of
  // the asset table, e.g. "http://localhost:1420/".
  std::optional<std::string> dev_url;
  PermissionSet permissions;
  // Per-plugin settings by plugin name, e.g. {"deep-link": {"desktop": {"schemes": ["kelvora"]}}}.
  Json plugins = Json::object();
  // Icon files (PNG) relative to the resource directory; the largest is used.
  std::vector<std::string> icons;
};

}  // namespace kelvora::shell
