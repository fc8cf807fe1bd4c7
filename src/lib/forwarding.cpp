#include "forwarding.h"

namespace kelvora {

std::optional<std::string> forwarded_link(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg.starts_with(kForwardedPrefix)) return arg;
  }
  return std::nullopt;
}

void forward_hand_over(const kelvora::shell::AppHandle& app, const std::vector<std::string>& args, const std::string&) {
  // A link that is not valid text cannot reach the pages and is dropped; a
  // failure to emit is ignored, as the hand-over has no one to answer to.
  auto link = forwarded_link(args);
  if (link && kelvora::shell::is_valid_utf8(*link)) (void)app.emit("deep-link-received", *link);
  if (auto window = app.get_window("main")) (void)window->set_focus();
}

}  // namespace kelvora
