// Script messages a page sends through the bridge: decoded, checked against
// the app's real permission set and routed to the shell's own operations and
// a stand-in for the command dispatcher. Every message gets exactly one
// reply, and the reply is valid JSON of the bridge's form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app_config.h"
#include <kelvora/shell/engine/bridge.h>
#include <kelvora/shell/engine/runtime.h>

namespace kelvora_pages {
// The pages play no part in routing.
kelvora::shell::AssetTable embedded_assets() { return {}; }
}  // namespace kelvora_pages

namespace {

using namespace kelvora::shell::detail;

// Answers like a backend with one shown window, without a toolkit.
class QuietPlatform final : public Platform {
 public:
  std::deque<std::function<void()>> posted;

  void post(std::function<void()> task) override { posted.push_back(std::move(task)); }
  bool on_main_thread() const override { return true; }
  kelvora::shell::Result<void> create_window(const kelvora::shell::WindowConfig&) override {
    return kelvora::shell::success();
  }
  std::vector<std::string> window_labels() const override { return {"main"}; }
  std::optional<WindowState> window_state(const std::string& label) const override {
    if (label != "main") return std::nullopt;
    return WindowState{.title = "Kelvora", .visible = true};
  }
  kelvora::shell::Result<void> focus_window(const std::string&) override { return kelvora::shell::success(); }
  kelvora::shell::Result<void> close_window(const std::string&) override { return kelvora::shell::success(); }
  void evaluate(const std::string&, const std::string& script) override {
    if (script.empty()) std::abort();
  }
  int run(const std::function<void()>&) override { return 0; }
  void quit(int) override {}
};

std::shared_ptr<Runtime> make_runtime(QuietPlatform*& platform) {
  auto rt = std::make_shared<Runtime>();
  rt->config = kelvora::make_app_config();
  // Answers at once: the app's dispatcher answers later from its worker, but
  // what is decoded and routed here is the same.
  rt->dispatcher = [](const kelvora::shell::Invocation& call, const kelvora::shell::Responder& responder) {
    if (call.name == "start_recording" || call.name == "stop_recording_manually") {
      responder.respond(kelvora::shell::Reply::success());
    } else if (call.name == "transcribe_recording") {
      responder.respond(kelvora::shell::Reply::success(""));
    } else {
      return false;
    }
    return true;
  };
  auto owned = std::make_unique<QuietPlatform>();
  platform = owned.get();
  rt->platform = std::move(owned);
  register_builtin_operations(*rt);
  return rt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static QuietPlatform* platform = nullptr;
  static const auto kRuntime = make_runtime(platform);
  // Each input starts without listeners, as a freshly loaded page does.
  kRuntime->page_committed("main");
  // Two messages per input, so a listen can meet its unlisten or an emit.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto split = input.find('\n');
  for (auto message :
       {input.substr(0, split), split == std::string_view::npos ? std::string_view() : input.substr(split + 1)}) {
    // Where messages carry their reply's callback (WebView2): any number
    // the text holds, or none, never a throw.
    (void)reply_callback(message);
    int replies = 0;
    kRuntime->handle_message("main", message, [&replies](std::string reply) {
      ++replies;
      auto json = kelvora::shell::Json::parse(reply, nullptr, false);
      if (!json.is_object() || !json.contains("ok") || !json["ok"].is_boolean() || !json.contains("value"))
        std::abort();
    });
    while (!platform->posted.empty()) {
      auto task = std::move(platform->posted.front());
      platform->posted.pop_front();
      task();
    }
    if (replies != 1) std::abort();
  }
  return 0;
}
