/*
 * Talks to a server on the loopback address through a blocking socket, so a test decides which
 * bytes go out and when. Received bytes gather in pending_, and read_answer cuts one whole answer
 * off its front, leaving the start of the next for the following call. Each wait has one deadline,
 * fixed on entry.
 */
#include <kelvora/server/testing/raw_connection.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace kelvora::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Reads what is there within the time left; false when the peer closed or time ran out.
bool read_some(int fd, std::string& into, Clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  // A negative timeout would make poll wait without end, so a passed deadline stops here.
  if (left <= 0) return false;
  pollfd entry{fd, POLLIN, 0};
  if (poll(&entry, 1, static_cast<int>(left)) <= 0) return false;
  char buffer[4096];
  ssize_t got = recv(fd, buffer, sizeof buffer, 0);
  if (got <= 0) return false;
  into.append(buffer, static_cast<std::size_t>(got));
  return true;
}

std::size_t content_length(const std::string& head) {
  for (std::string_view name : {"Content-Length:", "content-length:"}) {
    auto at = head.find(name);
    if (at != std::string::npos) return std::strtoul(head.c_str() + at + name.size(), nullptr, 10);
  }
  return 0;
}

}  // namespace

RawConnection::RawConnection(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) return;
  int yes = 1;
  // With Nagle's algorithm on, small writes could be held back and joined, and trickled bytes
  // might arrive together.
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) close(fd_);
}

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed
    // connection an error here, not a SIGPIPE that ends the test program.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void RawConnection::finish_sending() {
  if (fd_ >= 0) shutdown(fd_, SHUT_WR);
}

std::string RawConnection::read_answer(std::chrono::milliseconds timeout) {
  auto until = Clock::now() + timeout;
  std::size_t head_end;
  while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!read_some(fd_, pending_, until)) return {};
  }
  // A 34-byte head with "Content-Length: 2" gives 34 + 4 (the blank line) + 2 = 40; bytes past
  // that stay in pending_.
  std::size_t total = head_end + 4 + content_length(pending_.substr(0, head_end));
  while (pending_.size() < total) {
    if (!read_some(fd_, pending_, until)) return {};
  }
  std::string answer = pending_.substr(0, total);
  pending_.erase(0, total);
  return answer;
}

// A recv error, such as a reset, counts as closed too. Bytes read here do not go to pending_, so
// an answer that matters must be read first.
bool RawConnection::closed_by_server(std::chrono::milliseconds timeout) {
  auto until = Clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{fd_, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[4096];
    ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) return true;  // an answer before the close (a 400, say) is read and dropped
  }
}

int answer_status(const std::string& answer) {
  if (answer.rfind("HTTP/1.1 ", 0) != 0) return 0;
  return std::atoi(answer.c_str() + 9);
}

}  // namespace kelvora::testing
