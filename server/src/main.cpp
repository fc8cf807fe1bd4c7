// kelvora-server: the reference Kelvora service on one machine.
#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "http/connections.h"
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

int serve(const kelvora::Options& options) {
  auto store = kelvora::store::open_store(options.database);
  kelvora::Worker worker(*store, options.settings);

  kelvora::http::Server server;
  kelvora::http::install_service(server, *store, worker, options);

  auto bound = server.bind_exclusive(options.bind, options.port);
  if (auto* error = std::get_if<std::string>(&bound)) {
    std::cerr << "kelvora-server: " << *error << '\n';
    return 1;
  }
  int port = std::get<int>(bound);

  // SIGINT/SIGTERM are taken by a thread of their own, which stops the server
  // so the worker and the database close in order. httplib forgets a stop
  // that comes before its listening loop has begun, and a signal may come as
  // soon as the line below is out: the thread waits for the loop first.
  std::atomic<bool> listening_over{false};
  std::jthread signal_thread([&server, &listening_over, signals = stop_signals()] {
    int received = 0;
    sigwait(&signals, &received);
    while (!server.is_running() && !listening_over.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    server.stop();
  });

  std::cout << "kelvora-server listening on http://" << options.bind << ':' << port << std::endl;
  server.listen_after_bind();
  listening_over.store(true);
  if (signal_thread.joinable() && !server.is_running()) {
    // The server ended on its own: wake the signal thread so it can be joined.
    pthread_kill(signal_thread.native_handle(), SIGTERM);
  }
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
