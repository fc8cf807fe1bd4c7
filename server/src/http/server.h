// The service's HTTP server on Boost.Asio: connections are read and written
// asynchronously on a few I/O threads, so an idle or slow client holds a
// socket and its buffered bytes, never a thread. Each connection reads one
// request at a time (RequestReader); a whole request goes to the store
// threads, which run the routes, and its answer comes back to the
// connection. Connections stay alive for many requests, pipelined ones
// answered in order; every request has a deadline from its first byte, and a
// kept-alive connection an idle timeout.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "request_reader.h"
#include "router.h"
#include "store_threads.h"

namespace kelvora::http {

struct ServerLimits {
  RequestLimits request;
  // From a request's first byte until its head and body are in.
  std::chrono::milliseconds request_deadline{5000};
  // How long a connection may wait for its next request's first byte.
  std::chrono::milliseconds idle_timeout{5000};
  std::chrono::milliseconds write_timeout{5000};
  std::size_t requests_per_connection = 10000;
  int listen_backlog = 1024;
  // The routes' threads: each request holds one while its route runs.
  std::size_t store_threads = 64;
  // Reading and writing only; four rather than two shortened a normal
  // request's wait beside 768 bodies coming in at once (docs/figures/server.md).
  int io_threads = 4;
};

class Server {
 public:
  explicit Server(const Router& router, ServerLimits limits = {});
  // Ends the connections; waits for the routes running.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens on host:port (0 picks a free port), alone: a port
  // another socket listens on is refused. Returns the port, or a message.
  std::variant<int, std::string> bind_exclusive(const std::string& host, int port);

  // Serves until stop(); returns at once when stop() came first.
  void run();
  // From any thread, at any time.
  void stop();

 private:
  void accept();

  const Router& router_;
  ServerLimits limits_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  // Last: stopped first, while the connections their work answers still exist.
  StoreThreads store_threads_;
};

}  // namespace kelvora::http
