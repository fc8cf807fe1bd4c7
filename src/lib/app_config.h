#pragma once
// The shell configuration compiled into the program: identity, the one
// window, the embedded pages, plugin settings and the permission set.
#include <span>
#include <string_view>

#include <kelvora/shell/config.h>

namespace kelvora {

inline constexpr const char* kMainWindow = "main";

// The operations granted to the pages, by what becomes of a call.
struct GrantedOperations {
  std::span<const std::string_view> used_by_pages;
  std::span<const std::string_view> answered;       // by the shell, though the pages do not call them
  std::span<const std::string_view> not_supported;  // allowed through, answered "not supported"
};

GrantedOperations granted_operations();

kelvora::shell::AppConfig make_app_config();

}  // namespace kelvora
