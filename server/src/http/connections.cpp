#include "connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace kelvora::http {

namespace {

using Clock = std::chrono::steady_clock;

// How often a connection waiting for its next request looks whether the
// server is stopping.
constexpr std::chrono::milliseconds kStopCheckInterval{100};
constexpr std::chrono::milliseconds kWriteTimeout{5000};

// Waits until `fd` is ready for `events` or `timeout` passes; false on timeout
// or error.
bool wait_for(int fd, short events, std::chrono::milliseconds timeout) {
  auto until = Clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() < 0) return false;
    pollfd entry{fd, events, 0};
    int ready = poll(&entry, 1, static_cast<int>(left.count()));
    if (ready > 0) return (entry.revents & (events | POLLHUP | POLLERR)) != 0;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

void socket_address(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  int got = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                 : getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  if (got != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
  } else if (address.ss_family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    port = ntohs(v6->sin6_port);
  }
  ip = text;
}

// Watches the bytes of one request head for control characters. Tab, CR and
// LF belong to the syntax; anything else below 0x20, and DEL, does not, and
// the parser behind would cut a header value at a NUL and let the rest through.
class HeadScanner {
 public:
  void restart() { *this = HeadScanner(); }
  bool refused() const { return refused_; }

  void feed(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size && !ended_; ++i) {
      auto byte = static_cast<unsigned char>(data[i]);
      if (byte == '\n') {
        // An empty line after the request line ends the head.
        if (!line_has_content_ && seen_line_) ended_ = true;
        seen_line_ = seen_line_ || line_has_content_;
        line_has_content_ = false;
      } else if (byte != '\r') {
        line_has_content_ = true;
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f) refused_ = true;
      }
    }
  }

 private:
  bool refused_ = false;
  bool ended_ = false;
  bool seen_line_ = false;
  bool line_has_content_ = false;
};

// One accepted connection as httplib reads and writes it: reads give up at the
// request's deadline, not only after a quiet spell, so a client that trickles
// its head cannot hold a thread for longer than the deadline.
class DeadlineStream final : public httplib::Stream {
 public:
  explicit DeadlineStream(int fd) : fd_(fd) {}

  void start_request(Clock::time_point deadline) {
    deadline_ = deadline;
    head_.restart();
  }
  const HeadScanner& head() const { return head_; }

  bool has_buffered() const { return begin_ < end_; }

  // True once a read gave up: nothing came before the request's deadline, or
  // the connection failed. Either way the connection is done.
  bool gave_up() const { return gave_up_; }

  bool is_readable() const override { return has_buffered() || wait_for(fd_, POLLIN, time_left()); }
  bool is_writable() const override { return wait_for(fd_, POLLOUT, kWriteTimeout); }

  // The line reader asks for one byte at a time: serve those from a buffer.
  ssize_t read(char* ptr, size_t size) override {
    if (!has_buffered()) {
      // The wait ends at the deadline, give or take the poll's millisecond
      // rounding, so a failed wait is the deadline whatever the clock says
      // a moment later.
      if (!is_readable()) {
        gave_up_ = true;
        return -1;
      }
      ssize_t got;
      do {
        got = recv(fd_, buffer_.data(), buffer_.size(), 0);
      } while (got < 0 && errno == EINTR);
      if (got <= 0) return got;
      begin_ = 0;
      end_ = static_cast<std::size_t>(got);
    }
    std::size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_.data() + begin_, n);
    begin_ += n;
    head_.feed(ptr, n);
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    std::size_t sent = 0;
    while (sent < size) {
      if (!is_writable()) return -1;
      ssize_t n = send(fd_, ptr + sent, size - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return -1;
      sent += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { socket_address(fd_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { socket_address(fd_, false, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  std::chrono::milliseconds time_left() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
  }

  int fd_;
  Clock::time_point deadline_;
  std::array<char, 16384> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  HeadScanner head_;
  bool gave_up_ = false;
};

// The head of the request this thread is serving, for the check that runs
// before routing.
thread_local const HeadScanner* current_head = nullptr;

}  // namespace

Server::Server(ConnectionLimits limits) : limits_(limits) {
  // httplib owns the queue it is handed and deletes it when it stops.
  new_task_queue = [threads = limits_.threads] { return new httplib::ThreadPool(threads); };
  set_keep_alive_max_count(limits_.requests_per_connection);
  // SO_REUSEADDR only lets a restart bind past connections in TIME_WAIT; the
  // library's default would add SO_REUSEPORT, with which a second server binds
  // the same port and the kernel splits the connections between the two.
  set_socket_options([this](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listening_ = sock;
  });
  set_pre_routing_handler([](const httplib::Request&, httplib::Response& res) {
    if (current_head == nullptr || !current_head->refused()) return HandlerResponse::Unhandled;
    res.status = 400;
    return HandlerResponse::Handled;
  });
}

std::variant<int, std::string> Server::bind_exclusive(const std::string& host, int port) {
  errno = 0;
  int bound = port == 0 ? bind_to_any_port(host) : (bind_to_port(host, port) ? port : -1);
  if (bound < 0) {
    std::string where = host + ':' + std::to_string(port);
    if (errno == EADDRINUSE) return "cannot listen on " + where + ": the port is already in use";
    return "cannot listen on " + where + (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string());
  }
  // The library listens with a backlog of 5; a burst of new connections would
  // overflow it and wait for SYN retries. Listening again only resizes the queue.
  if (listening_ != INVALID_SOCKET) ::listen(listening_, limits_.listen_backlog);
  return bound;
}

bool Server::process_and_close_socket(socket_t sock) {
  // Answers go out in several writes (head, body); without this the second
  // waits for the client's delayed acknowledgement.
  int yes = 1;
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  DeadlineStream stream(sock);
  bool ok = true;
  for (std::size_t served = 0; served < limits_.requests_per_connection; ++served) {
    // Wait for the next request in short slices so a stop is noticed.
    auto idle_until = Clock::now() + limits_.idle_timeout;
    bool ready = stream.has_buffered();
    while (!ready && is_running() && Clock::now() < idle_until) {
      ready = wait_for(sock, POLLIN, kStopCheckInterval);
    }
    if (!ready || !is_running()) break;

    stream.start_request(Clock::now() + limits_.request_deadline);
    bool last = served + 1 == limits_.requests_per_connection;
    bool closed = false;
    current_head = &stream.head();
    ok = process_request(stream, last, closed, nullptr);
    current_head = nullptr;
    // A request cut off by its deadline answers 400; the connection goes too,
    // or the rest of the trickle would be read as the next request.
    if (!ok || closed || stream.gave_up()) break;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

std::string Server::serve_bytes(std::string_view request) {
  HeadScanner head;
  head.feed(request.data(), request.size());
  httplib::detail::BufferStream stream;
  stream.write(request.data(), request.size());
  bool closed = false;
  current_head = &head;
  process_request(stream, true, closed, nullptr);
  current_head = nullptr;
  return stream.get_buffer().substr(request.size());
}

}  // namespace kelvora::http
