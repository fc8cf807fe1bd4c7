#include "connections.h"

#include "head_framing.h"
#include "head_waiter.h"
#include "request_threads.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

namespace kelvora::http {

namespace {

using Clock = std::chrono::steady_clock;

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

// One accepted connection as httplib reads and writes it: reads give up at the
// request's deadline, not only after a quiet spell, so a client that trickles
// its head cannot hold a thread for longer than the deadline.
class DeadlineStream final : public httplib::Stream {
 public:
  DeadlineStream(int fd, std::string buffered) : fd_(fd), pending_(std::move(buffered)) {}

  void start_request(Clock::time_point deadline) { deadline_ = deadline; }

  bool has_buffered() const { return begin_ < pending_.size(); }

  // The next request's head when it is buffered whole, first in the buffer
  // for the parser; the empty lines a client may send before a request are
  // dropped.
  std::optional<std::string_view> buffered_head() {
    std::string_view buffered = std::string_view(pending_).substr(begin_);
    auto span = find_head(buffered);
    if (!span) return std::nullopt;
    begin_ += span->begin;
    return buffered.substr(span->begin, span->end - span->begin);
  }

  // What is buffered of the next request, taken out of the stream.
  std::string take_buffered() {
    std::string rest = pending_.substr(begin_);
    pending_.clear();
    begin_ = 0;
    return rest;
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
  DeadlineStream stream(fd, {});
  return stream.write(bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// The queue httplib hands each accepted connection to: the hand-off to the
// head waiter is quick, so it runs on the accepting thread. When the server
// stops, the waiter and the request threads go with it.
class AcceptedQueue final : public httplib::TaskQueue {
 public:
  explicit AcceptedQueue(std::unique_ptr<ConnectionThreads>& threads) : threads_(threads) {}
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override { threads_.reset(); }

 private:
  std::unique_ptr<ConnectionThreads>& threads_;
};

}  // namespace

class ConnectionThreads {
 public:
  using Serve = std::function<void(WaitingConnection, HeadWaiter&)>;
  ConnectionThreads(const ConnectionLimits& limits, Serve serve)
      : requests(limits.threads),
        waiter({limits.request_deadline, limits.idle_timeout},
               [this, serve = std::move(serve)](WaitingConnection connection) {
                 requests.enqueue([this, serve, connection = std::move(connection)] { serve(connection, waiter); });
               }) {}
  // The waiter first, so no head comes in once the request threads finish
  // the ones they have (those connections then close, not wait).
  ~ConnectionThreads() {
    waiter.stop();
    requests.shutdown();
  }

  RequestThreads requests;
  HeadWaiter waiter;
};

Server::Server(ConnectionLimits limits) : limits_(limits) {
  // httplib owns the queue it is handed and deletes it when it stops.
  new_task_queue = [this] {
    threads_ = std::make_unique<ConnectionThreads>(
        limits_, [this](WaitingConnection c, HeadWaiter& waiter) { serve(std::move(c), waiter); });
    return new AcceptedQueue(threads_);
  };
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

Server::~Server() = default;

bool Server::process_and_close_socket(socket_t sock) {
  // Answers go out in several writes (head, body); without this the second
  // waits for the client's delayed acknowledgement.
  int yes = 1;
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  if (threads_)
    threads_->waiter.add_new(sock);
  else
    close_connection(sock);
  return true;
}

void Server::serve(WaitingConnection connection, HeadWaiter& waiter) {
  const int fd = connection.fd;
  DeadlineStream stream(fd, std::move(connection.bytes));
  stream.start_request(connection.deadline);
  for (std::size_t served = connection.served;;) {
    // A head that frames no request is answered; the connection goes, since
    // what follows on it cannot be told apart from the rest of the head.
    auto head = stream.buffered_head();
    if (!head || head->size() > kMaxHeadBytes || framing_fault(*head)) {
      send_all(fd, refusal_answer(head && head->size() > kMaxHeadBytes ? 431 : 400));
      break;
    }
    bool last = ++served == limits_.requests_per_connection;
    bool closed = false;
    bool ok = process_request(stream, last, closed, nullptr);
    // A body cut off by its deadline answers 400; the connection goes too,
    // or the rest of the trickle would be read as the next request.
    if (!ok || closed || last || stream.gave_up() || !is_running()) break;
    stream.start_request(Clock::now() + limits_.request_deadline);
    if (stream.buffered_head()) continue;  // pipelined: already here
    std::string rest = stream.take_buffered();
    auto wait_until = Clock::now() + (rest.empty() ? limits_.idle_timeout : limits_.request_deadline);
    waiter.add({fd, std::move(rest), wait_until, served});
    return;
  }
  close_connection(fd);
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
