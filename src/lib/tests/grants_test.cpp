// The granted operations, checked against what the shell really does with a
// call: a grant listed as answered must reach a handler, and one listed as
// not supported must be let through and answered as such. A new handler, a
// dropped plugin or a grant in the wrong list fails here.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app_config.h"
#include "app_plugins.h"
#include <kelvora/shell/engine/runtime.h>

namespace {

using namespace kelvora::shell::detail;

// Routing needs no window; nothing here reaches the platform.
class NoWindows final : public Platform {
 public:
  void post(std::function<void()>) override {}
  bool on_main_thread() const override { return true; }
  kelvora::shell::Result<void> create_window(const kelvora::shell::WindowConfig&) override {
    return kelvora::shell::failure("no windows");
  }
  std::vector<std::string> window_labels() const override { return {}; }
  std::optional<WindowState> window_state(const std::string&) const override { return std::nullopt; }
  kelvora::shell::Result<void> focus_window(const std::string&) override {
    return kelvora::shell::failure("no windows");
  }
  kelvora::shell::Result<void> close_window(const std::string&) override {
    return kelvora::shell::failure("no windows");
  }
  void evaluate(const std::string& window, const std::string& script) override {
    evaluated.push_back(window + ": " + script);
  }
  int run(const std::function<void()>&) override { return 0; }
  void quit(int) override {}

  std::vector<std::string> evaluated;
};

class Grants : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = std::make_shared<Runtime>();
    runtime_->config = kelvora::make_app_config();
    runtime_->platform = std::make_unique<NoWindows>();
    register_builtin_operations(*runtime_);
    for (const auto& plugin : kelvora::app_plugins()) {
      // The guard would claim this user's running copy of the app.
      if (plugin.name == "single-instance") continue;
      ASSERT_TRUE(initialise_plugin(*runtime_, plugin).ok()) << plugin.name;
    }
  }

  bool handled(std::string_view name) const {
    auto op = runtime_->operations.find(name);
    return op != runtime_->operations.end() && !op->second.always_allowed;
  }

  // The answer of a call from the main window, which must come at once.
  kelvora::shell::Reply call(std::string_view name, kelvora::shell::Json args = kelvora::shell::Json::object()) {
    std::optional<kelvora::shell::Reply> reply;
    runtime_->route(
        kelvora::shell::Invocation{std::string(name), std::move(args), kelvora::kMainWindow, runtime_->handle()},
        kelvora::shell::Responder([&reply](kelvora::shell::Reply r) { reply = std::move(r); }));
    EXPECT_TRUE(reply.has_value()) << name;
    return reply.value_or(kelvora::shell::Reply::failure("no answer"));
  }

  std::shared_ptr<Runtime> runtime_;
};

TEST_F(Grants, EveryGrantThePagesUseOrTheShellAnswersHasAHandler) {
  const auto grants = kelvora::granted_operations();
  for (auto name : grants.used_by_pages) EXPECT_TRUE(handled(name)) << name;
  for (auto name : grants.answered) EXPECT_TRUE(handled(name)) << name;
}

TEST_F(Grants, EveryGrantListedAsNotSupportedIsLetThroughAndAnsweredSo) {
  for (auto name : kelvora::granted_operations().not_supported) {
    EXPECT_FALSE(handled(name)) << name;
    const kelvora::shell::Reply reply = call(name);
    EXPECT_FALSE(reply.ok) << name;
    EXPECT_EQ(reply.value, std::string(name) + " is not supported by this shell");
  }
}

// Each event the core sends: the pages of the main window may listen to it,
// and it reaches them.
TEST_F(Grants, ThePagesMayListenToEveryEventOfTheCore) {
  auto* windows = static_cast<NoWindows*>(runtime_->platform.get());
  for (const char* event : {"recording-silence", "recording-error", "recording-partial", "deep-link-received"}) {
    const kelvora::shell::Reply reply =
        call("plugin:event|listen", {{"event", event}, {"handler", 7}, {"target", {{"kind", "Any"}}}});
    EXPECT_TRUE(reply.ok) << event << ": " << reply.value.dump();
    windows->evaluated.clear();
    runtime_->deliver(event, "Yarın saat onda");
    ASSERT_EQ(windows->evaluated.size(), 1u) << event;
    EXPECT_EQ(windows->evaluated[0].rfind(std::string(kelvora::kMainWindow) + ": ", 0), 0u);
    EXPECT_NE(windows->evaluated[0].find(event), std::string::npos) << windows->evaluated[0];
  }
}

TEST_F(Grants, TheListsAreDisjointAndMakeUpThePermissionSet) {
  const auto grants = kelvora::granted_operations();
  std::set<std::string, std::less<>> listed;
  for (auto list : {grants.used_by_pages, grants.answered, grants.not_supported}) {
    for (auto name : list) EXPECT_TRUE(listed.emplace(name).second) << name << " is listed twice";
  }
  EXPECT_EQ(runtime_->config.permissions.granted, listed);
}

}  // namespace
