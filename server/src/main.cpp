// kelvora-server: the reference Kelvora service on one machine.
#include <httplib.h>
#include <signal.h>

#include <filesystem>
#include <iostream>
#include <thread>

#include "http/api.h"
#include "http/cors.h"
#include "http/routes.h"
#include "options.h"
#include "pool.h"
#include "worker.h"

namespace {

// Enough request threads for the pages' parallel calls and the load test's
// clients, each of which may hold a keep-alive connection.
constexpr std::size_t request_threads = 32;
constexpr std::size_t max_body_bytes = 1 << 20;

sigset_t stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

int serve(const kelvora::Options& options) {
  std::filesystem::create_directories(options.data_dir);
  kelvora::db::Pool pool((std::filesystem::path(options.data_dir) / "kelvora.sqlite3").string());
  kelvora::Worker worker(pool, options.settings);

  httplib::Server server;
  // httplib owns the queue it is handed and deletes it when it stops.
  server.new_task_queue = [] { return new httplib::ThreadPool(request_threads); };
  server.set_payload_max_length(max_body_bytes);
  kelvora::http::install_error_handlers(server);
  kelvora::http::install_cors(server, options.allowed_origins);

  kelvora::http::Api api(server, pool);
  kelvora::http::add_auth_routes(api, options.settings);
  kelvora::http::add_user_routes(api, options.settings);
  kelvora::http::add_transcript_routes(api, worker);
  kelvora::http::add_task_routes(api);
  kelvora::http::add_calendar_routes(api);
  kelvora::http::add_brief_routes(api);
  kelvora::http::add_signin_pages(server, pool, options.settings);

  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port(options.bind);
  } else if (!server.bind_to_port(options.bind, port)) {
    port = -1;
  }
  if (port < 0) {
    std::cerr << "kelvora-server: cannot listen on " << options.bind << ':' << options.port << '\n';
    return 1;
  }

  // SIGINT/SIGTERM are taken by a thread of their own, which stops the server
  // so the worker and the database close in order.
  std::jthread signal_thread([&server, signals = stop_signals()] {
    int received = 0;
    sigwait(&signals, &received);
    server.stop();
  });

  std::cout << "kelvora-server listening on http://" << options.bind << ':' << port << std::endl;
  server.listen_after_bind();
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

  auto parsed = kelvora::parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (std::holds_alternative<kelvora::HelpRequested>(parsed)) {
    std::cout << kelvora::usage_text;
    return 0;
  }
  if (auto* error = std::get_if<std::string>(&parsed)) {
    std::cerr << "kelvora-server: " << *error << '\n' << kelvora::usage_text;
    return 2;
  }
  try {
    return serve(std::get<kelvora::Options>(parsed));
  } catch (const std::exception& e) {
    std::cerr << "kelvora-server: " << e.what() << '\n';
    return 1;
  }
}
