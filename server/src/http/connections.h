// The HTTP server's connection handling: an exclusive listening socket with a
// deep accept queue; connections wait for their request heads on one epoll
// thread, and a request thread serves each head once it is in. Every request
// has a deadline for its head and body, connections stay alive for many
// requests, and a head that frames no request is answered once and its
// connection closed.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace kelvora::http {

struct ConnectionLimits {
  // Request threads at most, started as requests need them. A connection
  // holds one from when its request head is in until its answer is out (a
  // slow body included), not while it is idle.
  std::size_t threads = 256;
  // From a request's first byte until its head and body are in.
  std::chrono::milliseconds request_deadline{5000};
  // How long a kept-alive connection may wait for its next request.
  std::chrono::milliseconds idle_timeout{5000};
  std::size_t requests_per_connection = 10000;
  int listen_backlog = 1024;
};

struct WaitingConnection;
class HeadWaiter;
class ConnectionThreads;

class Server : public httplib::Server {
 public:
  explicit Server(ConnectionLimits limits = {});
  ~Server() override;

  // Binds and listens on host:port (0 picks a free port), alone: a port
  // another socket listens on is refused. Returns the port, or a message.
  std::variant<int, std::string> bind_exclusive(const std::string& host, int port);

  // Serves one request given as bytes, as if read from a connection, and
  // returns the bytes of the answer.
  std::string serve_bytes(std::string_view request);

 private:
  // Hands an accepted connection to the head waiter; returns at once.
  bool process_and_close_socket(socket_t sock) override;
  // Serves the requests whose heads are buffered, then hands the connection
  // back to the waiter or closes it.
  void serve(WaitingConnection connection, HeadWaiter& waiter);

  ConnectionLimits limits_;
  // While listening: the head waiter and the request threads.
  std::unique_ptr<ConnectionThreads> threads_;
  socket_t listening_ = INVALID_SOCKET;
};

}  // namespace kelvora::http
