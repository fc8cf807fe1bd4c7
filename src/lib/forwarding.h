#pragma once
// What the running copy does with the command line of a later copy.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kelvora/shell/app.h>

namespace kelvora {

// Sign-in links start with this. The test is a plain prefix, not URL
// parsing, so the pages only ever get links in the one form the service
// writes: a capitalised scheme or a link without the two slashes is not one.
inline constexpr std::string_view kForwardedPrefix = "kelvora://";

// The first argument, program path included, that begins with the prefix.
std::optional<std::string> forwarded_link(const std::vector<std::string>& args);

// The running copy's answer to a later copy's command line, on the main
// thread: the first sign-in link goes to the pages as "deep-link-received",
// then the window "main" is asked for the focus. The working directory is
// not used. Never fails.
void forward_hand_over(const kelvora::shell::AppHandle& app, const std::vector<std::string>& args,
                       const std::string& cwd);

}  // namespace kelvora
