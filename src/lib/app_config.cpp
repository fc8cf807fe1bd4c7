#include "app_config.h"

#include <array>
#include <span>
#include <string_view>

namespace kelvora_pages {
kelvora::shell::AssetTable embedded_assets();
}

namespace kelvora {

namespace {

// What the pages of the window "main" may call: the default sets of the
// shell's core (app, event, window, webview, path, image, resources, menu,
// tray), of the URL opener and of the deep-link plugin. The shell implements
// only part of what those sets grant, so the grants are kept by what becomes
// of a call; the permission set is all three lists together.

// Called by the pages: their event listeners and links that leave the app.
constexpr std::array kGrantsUsedByPages = std::to_array<std::string_view>({
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:opener|open_url",
});

// Answered by the shell though the pages do not call them: identity, events
// and the cheap read-only window and webview queries.
constexpr std::array kGrantsAnswered = std::to_array<std::string_view>({
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|version",
    "plugin:app|shell_version",
    "plugin:app|supports_multiple_windows",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|scale_factor",
    "plugin:window|theme",
    "plugin:window|title",
    "plugin:webview|get_all_webviews",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:opener|reveal_item_in_dir",
    "plugin:deep-link|get_current",
});

// Granted by the default sets but not implemented here: a call is allowed
// through and answered "<name> is not supported by this shell", as a page
// written for a fuller shell expects of a missing feature.
constexpr std::array kGrantsNotSupported = std::to_array<std::string_view>({
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|monitor_from_point",
    "plugin:window|primary_monitor",
    "plugin:window|scene_identifier",
    "plugin:webview|internal_toggle_devtools",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:resources|close",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
});

kelvora::shell::PermissionSet make_permissions() {
  kelvora::shell::PermissionSet set;
  set.windows = {kMainWindow};
  for (const auto& grants :
       {std::span<const std::string_view>(kGrantsUsedByPages), std::span<const std::string_view>(kGrantsAnswered),
        std::span<const std::string_view>(kGrantsNotSupported)}) {
    set.granted.insert(grants.begin(), grants.end());
  }
  // The opener's default URL scope.
  set.url_scopes["plugin:opener|open_url"] = {"mailto:*", "tel:*", "http://*", "https://*"};
  return set;
}

kelvora::shell::WindowConfig make_main_window() {
  kelvora::shell::WindowConfig w;
  w.label = kMainWindow;
  w.page = "index.html";
  w.title = "Kelvora";
  w.width = 800;
  w.height = 600;
  // Every other field keeps its default: visible, focused, resizable,
  // maximisable, minimisable, closable, decorated, placed by the system.
  return w;
}

}  // namespace

GrantedOperations granted_operations() { return {kGrantsUsedByPages, kGrantsAnswered, kGrantsNotSupported}; }

kelvora::shell::AppConfig make_app_config() {
  kelvora::shell::AppConfig config;
  config.identity = {"Kelvora", KELVORA_VERSION, "tr.kelvora.desktop", "kelvora-desktop"};
  config.windows = {make_main_window()};
  config.assets = kelvora_pages::embedded_assets();
#ifdef KELVORA_DEV_URL
  config.dev_url = KELVORA_DEV_URL;
#endif
  config.permissions = make_permissions();
  config.plugins = {{"deep-link", {{"desktop", {{"schemes", {"kelvora"}}}}}}};
  config.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png"};
  return config;
}

}  // namespace kelvora
