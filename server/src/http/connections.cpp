#include "connections.h"

#include "head_framing.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

enum class HeadRead { kIn, kClosed, kTimedOut, kTooLong };

// One accepted connection as httplib reads and writes it: reads give up at the
// request's deadline, not only after a quiet spell, so a client that trickles
// its head cannot hold a thread for longer than the deadline.
class DeadlineStream final : public httplib::Stream {
 public:
  explicit DeadlineStream(int fd) : fd_(fd) {}

  void start_request(Clock::time_point deadline) { deadline_ = deadline; }

  bool has_buffered() const { return begin_ < pending_.size(); }

  // Reads until a whole request head is buffered, leaving it first in the
  // buffer for the parser; the empty lines a client may send before a
  // request are dropped.
  HeadRead read_head(std::string_view& head) {
    for (;;) {
      std::string_view buffered = std::string_view(pending_).substr(begin_);
      if (auto span = find_head(buffered)) {
        if (span->end > kMaxHeadBytes) return HeadRead::kTooLong;
        begin_ += span->begin;
        head = buffered.substr(span->begin, span->end - span->begin);
        return HeadRead::kIn;
      }
      if (buffered.size() > kMaxHeadBytes) return HeadRead::kTooLong;
      if (!wait_for(fd_, POLLIN, time_left())) return HeadRead::kTimedOut;
      if (receive() <= 0) return HeadRead::kClosed;
    }
  }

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
      ssize_t got = receive();
      if (got <= 0) return got;
    }
    std::size_t n = std::min(size, pending_.size() - begin_);
    std::memcpy(ptr, pending_.data() + begin_, n);
    begin_ += n;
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

  // Appends what the socket has to the buffer, first dropping what was read.
  ssize_t receive() {
    pending_.erase(0, begin_);
    begin_ = 0;
    std::size_t had = pending_.size();
    pending_.resize(had + kReadChunk);
    ssize_t got;
    do {
      got = recv(fd_, pending_.data() + had, kReadChunk, 0);
    } while (got < 0 && errno == EINTR);
    pending_.resize(had + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    return got;
  }

  static constexpr std::size_t kReadChunk = 16384;

  int fd_;
  Clock::time_point deadline_;
  std::string pending_;
  std::size_t begin_ = 0;
  bool gave_up_ = false;
};

bool send_all(int fd, std::string_view bytes) {
  DeadlineStream stream(fd);
  return stream.write(bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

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
    std::string_view head;
    HeadRead got = stream.read_head(head);
    // A head cut off by its deadline or too long is answered, and so is one
    // that frames no request; the connection goes each time, since what
    // follows on it cannot be told apart from the rest of the head.
    if (got == HeadRead::kClosed) break;
    if (got != HeadRead::kIn || framing_fault(head)) {
      send_all(sock, refusal_answer(got == HeadRead::kTooLong ? 431 : 400));
      break;
    }
    bool last = served + 1 == limits_.requests_per_connection;
    bool closed = false;
    ok = process_request(stream, last, closed, nullptr);
    // A body cut off by its deadline answers 400; the connection goes too,
    // or the rest of the trickle would be read as the next request.
    if (!ok || closed || stream.gave_up()) break;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

std::string Server::serve_bytes(std::string_view request) {
  auto span = find_head(request);
  if (!span || span->end > kMaxHeadBytes) return refusal_answer(span ? 431 : 400);
  std::string_view head = request.substr(span->begin, span->end - span->begin);
  if (framing_fault(head)) return refusal_answer(400);
  request.remove_prefix(span->begin);
  httplib::detail::BufferStream stream;
  stream.write(request.data(), request.size());
  bool closed = false;
  process_request(stream, true, closed, nullptr);
  return stream.get_buffer().substr(request.size());
}

}  // namespace kelvora::http
