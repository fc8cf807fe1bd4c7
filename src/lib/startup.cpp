#include "startup.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "app_config.h"
#include "app_plugins.h"
#include <kelvora/app/commands.h>
#include "fatal.h"
#include "setup.h"
#include <kelvora/shell/shell.h>

namespace kelvora {

namespace {

constexpr std::size_t kConstructionStack = std::size_t{8} << 20;

}  // namespace

void run_app() {
  kelvora::shell::Builder builder;
  for (auto& plugin : app_plugins()) builder.plugin(std::move(plugin));
  builder.invoke_handler(CommandDispatcher{}).setup(setup_app);

  // Built on a thread of its own with a large stack, then handed over.
  std::optional<kelvora::shell::AppConfig> config;
  bool constructed = false;
  auto thread = kelvora::shell::run_on_thread_with_stack(kConstructionStack, [&] {
    try {
      config = make_app_config();
      constructed = true;
    } catch (const std::exception&) {
    }
  });
  if (!thread) fatal_stop(thread.error().message);
  if (!constructed) fatal_stop("the embedded configuration could not be constructed");

  auto app = builder.build(std::move(*config));
  if (!app) fatal_stop("error while running the application: " + app.error().message);
  auto status = app->run();
  if (!status) fatal_stop(status.error().message, setup_failure_words().cause, setup_failure_words().advice);
  // A recording worker or a transcription may still run: end without
  // tearing down what they use.
  std::fflush(nullptr);
  std::_Exit(status.value());
}

}  // namespace kelvora
