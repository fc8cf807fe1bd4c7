#include "hand_over_receiver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>

namespace kelvora::shell::linux_instance {
namespace {

// Errors of accept that concern one connection only, not the listener.
bool peer_went_away(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED || error == EPROTO ||
         error == EPERM;
}

int milliseconds_until(std::chrono::steady_clock::time_point when, std::chrono::steady_clock::time_point now) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
}

}  // namespace

HandOverReceiver::HandOverReceiver(Fd listener, Fd wake, HandOverSink sink, ReceiverLimits limits)
    : listener_(std::move(listener)), wake_(std::move(wake)), sink_(std::move(sink)), limits_(limits), thread_([this] {
        started_.count_down();
        // Accepting drains the queue until it would block.
        fcntl(listener_.get(), F_SETFL, fcntl(listener_.get(), F_GETFL) | O_NONBLOCK);
        run();
      }) {
  started_.wait();
}

HandOverReceiver::~HandOverReceiver() {
  std::uint64_t one = 1;
  if (write(wake_.get(), &one, sizeof(one)) < 0) {
    // The eventfd cannot be full after one write; nothing else can fail here.
  }
  thread_.join();
}

void HandOverReceiver::run() {
  // Never ends while the copy runs: every failure is reported and outwaited.
  for (;;) {
    try {
      if (!serve_once()) return;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "hand-over receiver: %s\n", e.what());
      std::this_thread::sleep_for(limits_.back_off);
    }
  }
}

bool HandOverReceiver::serve_once() {
  auto now = Clock::now();
  std::erase_if(peers_, [now](const Peer& p) { return p.deadline <= now; });

  const bool accepting = now >= accept_resumes_;
  std::vector<pollfd> fds;
  fds.reserve(2 + peers_.size());
  fds.push_back({wake_.get(), POLLIN, 0});
  fds.push_back({accepting ? listener_.get() : -1, POLLIN, 0});
  auto wake_at = accepting ? now + std::chrono::hours(1) : accept_resumes_;
  for (const auto& peer : peers_) {
    fds.push_back({peer.fd.get(), POLLIN, 0});
    wake_at = std::min(wake_at, peer.deadline);
  }

  if (poll(fds.data(), fds.size(), milliseconds_until(wake_at, now)) < 0) {
    if (errno == EINTR) return true;
    report("poll", errno, poll_failing_);
    std::this_thread::sleep_for(limits_.back_off);
    std::uint64_t count = 0;
    return read(wake_.get(), &count, sizeof(count)) != static_cast<ssize_t>(sizeof(count));
  }
  poll_failing_ = false;
  if (fds[0].revents != 0) return false;

  now = Clock::now();
  // Peers first: accepting may push out the oldest and move the others.
  std::vector<bool> finished(peers_.size(), false);
  for (std::size_t i = 0; i < peers_.size(); ++i) {
    if (fds[2 + i].revents != 0) finished[i] = read_from(peers_[i], now);
  }
  std::size_t i = 0;
  std::erase_if(peers_, [&](const Peer&) { return finished[i++]; });
  if (fds[1].revents != 0) accept_peers(now);
  return true;
}

void HandOverReceiver::accept_peers(Clock::time_point now) {
  for (;;) {
    Fd fd(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (peer_went_away(errno)) continue;
      // Out of descriptors or memory: the connection stays queued; try again
      // after a pause instead of spinning on a listener that stays readable.
      report("accept", errno, accept_failing_);
      accept_resumes_ = now + limits_.back_off;
      return;
    }
    accept_failing_ = false;
    // Hand-overs steer the running copy; only this user's programs may send them.
    if (peer_uid(fd.get()) != getuid()) continue;
    if (peers_.size() >= limits_.max_peers) peers_.erase(peers_.begin());
    peers_.push_back({std::move(fd), {}, now + limits_.per_message});
  }
}

bool HandOverReceiver::read_from(Peer& peer, Clock::time_point now) {
  char buf[4096];
  for (;;) {
    ssize_t n = recv(peer.fd.get(), buf, sizeof(buf), MSG_DONTWAIT);
    if (n == 0) {
      complete(peer, now);
      return true;
    }
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    if (peer.bytes.size() + static_cast<std::size_t>(n) > kHandOverMaxBytes) return true;
    peer.bytes.append(buf, static_cast<std::size_t>(n));
  }
}

void HandOverReceiver::complete(Peer& peer, Clock::time_point now) {
  auto message = decode_hand_over(peer.bytes);
  if (!message) return;  // malformed: no answer
  send(peer.fd.get(), &kAck, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (recent_.first_time(message->id, now)) sink_(std::move(message->hand_over));
}

void HandOverReceiver::report(const char* call, int error, bool& failing) {
  if (failing) return;
  failing = true;
  std::fprintf(stderr, "hand-over receiver: %s: %s; retrying\n", call, std::strerror(error));
}

}  // namespace kelvora::shell::linux_instance
