// The HTTP server's connection handling: an exclusive listening socket with a
// deep accept queue, and a connection loop that gives every request a deadline
// for its head and body, keeps connections alive for many requests and
// answers a head that frames no request once, then closes the connection.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace kelvora::http {

struct ConnectionLimits {
  // Request threads. Each open connection holds one while it waits for or
  // reads a request, so this bounds idle and slow connections that can be
  // open before other clients queue.
  std::size_t threads = 256;
  // From a request's first byte until its head and body are in.
  std::chrono::milliseconds request_deadline{5000};
  // How long a kept-alive connection may wait for its next request.
  std::chrono::milliseconds idle_timeout{5000};
  std::size_t requests_per_connection = 10000;
  int listen_backlog = 1024;
};

class Server : public httplib::Server {
 public:
  explicit Server(ConnectionLimits limits = {});

  // Binds and listens on host:port (0 picks a free port), alone: a port
  // another socket listens on is refused. Returns the port, or a message.
  std::variant<int, std::string> bind_exclusive(const std::string& host, int port);

  // Serves one request given as bytes, as if read from a connection, and
  // returns the bytes of the answer.
  std::string serve_bytes(std::string_view request);

 private:
  bool process_and_close_socket(socket_t sock) override;

  ConnectionLimits limits_;
  socket_t listening_ = INVALID_SOCKET;
};

}  // namespace kelvora::http
