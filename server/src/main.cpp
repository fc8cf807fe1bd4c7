// kelvora-server: the reference Kelvora service on one machine.
#include <signal.h>

#include <filesystem>
#include <iostream>
#include <locale>
#include <thread>

#include "http/router.h"
#include "http/server.h"
#include "http/service.h"
#include "migrate_command.h"
#include "options.h"
#include "store/open.h"
#include "worker.h"

namespace {

sigset_t stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

// std::regex compiles read and fill a cache of the locale's ctype facet
// (ctype<char>::narrow), shared by every thread. Filled here once, before any
// other thread starts, the routes' patterns, the worker's and the routes'
// analysis compile on several threads at once and only read it.
void fill_narrow_cache() {
  const auto& ctype = std::use_facet<std::ctype<char>>(std::locale());
  for (int c = 0; c < 256; ++c) ctype.narrow(static_cast<char>(c), '\0');
}

int serve(const kelvora::Options& options) {
  fill_narrow_cache();
  auto store = kelvora::store::open_store(options.database);
  kelvora::Worker worker(*store, options.settings);

  kelvora::http::Router router;
  kelvora::http::install_service(router, *store, worker, options);
  kelvora::http::Server server(router);

  auto bound = server.bind_exclusive(options.bind, options.port);
  if (auto* error = std::get_if<std::string>(&bound)) {
    std::cerr << "kelvora-server: " << *error << '\n';
    return 1;
  }
  int port = std::get<int>(bound);

  // SIGINT/SIGTERM are taken by a thread of their own, which stops the server
  // so the worker and the database close in order. A stop that comes before
  // the server runs makes it return at once, so a signal may come as soon as
  // the line below is out.
  std::jthread signal_thread([&server, signals = stop_signals()] {
    int received = 0;
    sigwait(&signals, &received);
    server.stop();
  });
  // However serving ends, the signal thread is woken so it can be joined.
  struct WakeOnExit {
    std::jthread& thread;
    ~WakeOnExit() { pthread_kill(thread.native_handle(), SIGTERM); }
  } wake{signal_thread};

  std::cout << "kelvora-server listening on http://" << options.bind << ':' << port << std::endl;
  server.run();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Block the stop signals in every thread; the signal thread waits for them.
  sigset_t signals = stop_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  if (argc > 1 && std::string_view(argv[1]) == "migrate") {
    return kelvora::migrate_command(std::vector<std::string>(argv + 2, argv + argc));
  }
  auto parsed = kelvora::parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (std::holds_alternative<kelvora::HelpRequested>(parsed)) {
    std::cout << kelvora::kUsageText;
    return 0;
  }
  if (auto* error = std::get_if<std::string>(&parsed)) {
    std::cerr << "kelvora-server: " << *error << '\n' << kelvora::kUsageText;
    return 2;
  }
  try {
    return serve(std::get<kelvora::Options>(parsed));
  } catch (const std::exception& e) {
    std::cerr << "kelvora-server: " << e.what() << '\n';
    return 1;
  }
}
