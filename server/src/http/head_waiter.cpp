/*
 * A single thread loops over epoll, reads whatever has arrived without blocking and sorts each
 * connection by the outcome: keep waiting, hand on, close, or refuse. `mutex_` guards `waiting_`
 * and `stopping_`, which that thread shares with callers of `add` and `stop`. A descriptor belongs
 * to the map until its head is complete, then moves with its buffered bytes to the `on_head_`
 * callback, and may come back through `add`. Whatever leaves the map otherwise is closed on the
 * way out.
 */
#include "head_waiter.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "head_framing.h"

namespace kelvora::http {

namespace {

// How often deadlines are looked at, and so how late past its deadline a
// connection may be let go; also how soon a stop is noticed.
constexpr std::chrono::milliseconds kSweepInterval{100};
constexpr int kEventsPerWait = 256;
constexpr std::size_t kReadChunk = 16384;

// The refusal goes out only if the socket takes it at once: the client is
// sending nothing useful and is not waited for.
void refuse_now(int fd, int status) {
  std::string answer = refusal_answer(status);
  // Without MSG_NOSIGNAL, writing to a socket the client has already closed would raise SIGPIPE,
  // which by default ends the process. The result is ignored because the connection is closed
  // either way.
  [[maybe_unused]] ssize_t sent = ::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  close_connection(fd);
}

}  // namespace

void close_connection(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

HeadWaiter::HeadWaiter(HeadWaitLimits limits, std::function<void(WaitingConnection)> on_head)
    : limits_(limits), on_head_(std::move(on_head)), epoll_(epoll_create1(EPOLL_CLOEXEC)) {
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

HeadWaiter::~HeadWaiter() {
  stop();
  if (epoll_ >= 0) ::close(epoll_);
}

// Joins before locking: the thread takes `mutex_` on each round, so waiting for it with the lock
// held could deadlock. `stopping_` is set under the same lock `add` checks it with, so a
// connection is either in the map to be closed here or closed by `add`.
void HeadWaiter::stop() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  stopping_ = true;
  for (auto& [fd, connection] : waiting_) close_connection(fd);
  waiting_.clear();
}

void HeadWaiter::add_new(int fd) { add({fd, {}, SteadyClock::now() + limits_.idle_timeout, 0}); }

void HeadWaiter::add(WaitingConnection connection) {
  std::lock_guard lock(mutex_);
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP;
  event.data.fd = connection.fd;
  // An event may fire as soon as the descriptor is registered, before it is in the map. Holding
  // `mutex_` across both steps keeps the thread from looking it up in between.
  if (stopping_ || epoll_ < 0 || epoll_ctl(epoll_, EPOLL_CTL_ADD, connection.fd, &event) != 0) {
    close_connection(connection.fd);
    return;
  }
  int fd = connection.fd;
  waiting_.insert_or_assign(fd, std::move(connection));
}

// Does not close the descriptor. Call it before closing, since a closed number can be given to a
// new connection at once; it also destroys the map's entry, so references to that end here.
void HeadWaiter::forget(int fd) {
  epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  waiting_.erase(fd);
}

HeadWaiter::Outcome HeadWaiter::take_bytes(WaitingConnection& connection, SteadyClock::time_point now) {
  // Noted before the loop fills the buffer. Only the first bytes move the deadline; later ones
  // leave it alone, so a slow trickle does not extend it.
  const bool was_idle = connection.bytes.empty();
  for (;;) {
    std::size_t had = connection.bytes.size();
    // Grows the buffer by a full chunk, then cuts it back to what came: with 100 bytes held and 40
    // received, the size goes to 16484 and then to 140.
    connection.bytes.resize(had + kReadChunk);
    ssize_t got = recv(connection.fd, connection.bytes.data() + had, kReadChunk, MSG_DONTWAIT);
    connection.bytes.resize(had + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    if (got > 0) continue;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    return Outcome::kClosed;  // by the client, or the connection failed
  }
  // Looked for before the length check, so a buffer over 65536 bytes that already holds a whole
  // head, perhaps with body behind it, is not refused here.
  if (find_head(connection.bytes)) return Outcome::kHead;
  if (connection.bytes.size() > kMaxHeadBytes) return Outcome::kTooLong;
  // The request's deadline runs from its first byte.
  if (was_idle && !connection.bytes.empty()) connection.deadline = now + limits_.request_deadline;
  return Outcome::kWaiting;
}

void HeadWaiter::drop_expired(SteadyClock::time_point now) {
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (it->second.deadline > now) {
      ++it;
      continue;
    }
    // A head cut off by its deadline is answered; an idle connection just goes.
    epoll_ctl(epoll_, EPOLL_CTL_DEL, it->first, nullptr);
    if (it->second.bytes.empty())
      close_connection(it->first);
    else
      refuse_now(it->first, 400);
    // Erased through the iterator, because `forget` would erase the entry by key and leave `it`
    // invalid.
    it = waiting_.erase(it);
  }
}

void HeadWaiter::run(std::stop_token stop) {
  std::array<epoll_event, kEventsPerWait> events{};
  auto next_sweep = SteadyClock::now() + kSweepInterval;
  while (!stop.stop_requested()) {
    int ready = epoll_wait(epoll_, events.data(), kEventsPerWait, static_cast<int>(kSweepInterval.count()));
    auto now = SteadyClock::now();
    std::vector<WaitingConnection> heads;
    {
      std::lock_guard lock(mutex_);
      for (int i = 0; i < ready; ++i) {
        auto found = waiting_.find(events[static_cast<std::size_t>(i)].data.fd);
        if (found == waiting_.end()) continue;
        WaitingConnection& connection = found->second;
        // Copied out because `connection` refers into the map and is gone after `forget`, while
        // the descriptor is still needed to close or answer.
        const int fd = connection.fd;
        switch (take_bytes(connection, now)) {
          case Outcome::kWaiting:
            break;
          case Outcome::kHead:
            heads.push_back(std::move(connection));
            forget(fd);
            break;
          case Outcome::kClosed:
            forget(fd);
            close_connection(fd);
            break;
          case Outcome::kTooLong:
            forget(fd);
            refuse_now(fd, 431);
            break;
        }
      }
      // Timed by the clock, since under traffic the wait returns early. Sweeping after the reads
      // lets a head completed in this round through even if its deadline has just passed.
      if (now >= next_sweep) {
        drop_expired(now);
        next_sweep = now + kSweepInterval;
      }
    }
    // Called with the lock released: a callback that calls `add` would otherwise block on a mutex
    // its own thread holds.
    for (auto& connection : heads) on_head_(std::move(connection));
  }
}

}  // namespace kelvora::http
