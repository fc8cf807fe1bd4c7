#include "forwarding.h"

namespace kelvora {

std::optional<std::string> forwarded_link(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg.starts_with(kForwardedPrefix)) return arg;
  }
  return std::nullopt;
}

void forward_hand_over(const shell::AppHandle& app, const std::vector<std::string>& args, const std::string&) {
  if (auto link = forwarded_link(args)) {
    // A failure to emit, including a link that is not valid text, is ignored.
    try {
      (void)shell::Json(*link).dump();
      (void)app.emit("deep-link-received", *link);
    } catch (const shell::Json::exception&) {
    }
  }
  if (auto window = app.get_window("main")) (void)window->set_focus();
}

}  // namespace kelvora
