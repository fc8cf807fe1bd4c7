// Linux single-instance guard. The election is an flock on a file beside the
// socket: the kernel drops it when its holder dies, even by SIGKILL, so a
// stale socket never blocks the next start. A copy that loses the election
// keeps retrying to reach the winner (or to win, should it die) rather than
// starting as a second running copy.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

#include "../plugins/single_instance.h"
#include "single_instance_socket.h"

namespace shell {

using namespace linux_instance;

namespace {

constexpr auto kRetryPause = std::chrono::milliseconds(25);
// One exchange, either way; a stalled peer holds the receiver no longer.
constexpr auto kExchangeTimeout = std::chrono::milliseconds(2000);

}  // namespace

struct InstanceGuard::Impl {
  Impl(InstancePaths paths, Fd lock, Fd listener, Fd wake, HandOverSink sink)
      : paths_(std::move(paths)),
        lock_(std::move(lock)),
        listener_(std::move(listener)),
        wake_(std::move(wake)),
        sink_(std::move(sink)),
        thread_([this] { receive(); }) {}

  ~Impl() {
    std::uint64_t one = 1;
    if (write(wake_.get(), &one, sizeof(one)) < 0) {
      // The eventfd cannot be full after one write; nothing else can fail here.
    }
    thread_.join();
    // Unlink while still holding the lock so no newcomer's socket is removed.
    unlink(paths_.socket.c_str());
  }

 private:
  void receive() {
    for (;;) {
      pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      Fd peer(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (peer) serve(peer.get());
    }
  }

  void serve(int peer) {
    // Hand-overs steer the running copy; only this user's programs may send them.
    if (peer_uid(peer) != getuid()) return;
    auto message = read_message(peer, kHandOverMaxBytes, kExchangeTimeout);
    if (!message) return;
    auto hand_over = decode_hand_over(*message);
    if (!hand_over) return;
    send(peer, &kAck, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    sink_(std::move(*hand_over));
  }

  InstancePaths paths_;
  Fd lock_;
  Fd listener_;
  Fd wake_;
  HandOverSink sink_;
  std::thread thread_;  // last: starts once everything it uses exists
};

InstanceGuard::InstanceGuard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InstanceGuard::InstanceGuard(InstanceGuard&&) noexcept = default;
InstanceGuard& InstanceGuard::operator=(InstanceGuard&&) noexcept = default;
InstanceGuard::~InstanceGuard() = default;

Result<Claim> claim_single_instance(const InstanceOptions& options, const HandOver& mine, HandOverSink sink) {
  auto paths = instance_paths(options.id);
  if (!paths) return paths.error();
  Fd lock(open(paths->lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return failure(paths->lock + ": " + std::strerror(errno));

  const std::string message = encode_hand_over(mine);
  const auto deadline = std::chrono::steady_clock::now() + options.reach_deadline;
  std::string last_error = "the running copy did not answer";
  for (;;) {
    if (flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      auto listener = listen_at(paths->socket);
      if (!listener) return listener.error();
      Fd wake(eventfd(0, EFD_CLOEXEC));
      if (!wake) return failure(std::string("eventfd: ") + std::strerror(errno));
      return Claim{RunningCopy{InstanceGuard(std::make_unique<InstanceGuard::Impl>(
          std::move(*paths), std::move(lock), std::move(*listener), std::move(wake), std::move(sink)))}};
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return failure(paths->lock + ": " + std::strerror(errno));
    if (!options.may_hand_over) return Claim{Unguarded{}};
    auto sent = send_hand_over(paths->socket, message, kExchangeTimeout);
    if (sent) return Claim{HandedOver{}};
    last_error = sent.error().message;
    if (std::chrono::steady_clock::now() >= deadline) {
      return failure("a running copy holds " + paths->lock + " but cannot be reached: " + last_error);
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace shell
