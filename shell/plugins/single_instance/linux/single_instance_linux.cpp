// Linux single-instance transport. The election is an flock on a file beside
// the socket: the kernel drops it when its holder dies, even by SIGKILL, so a
// stale socket never blocks the next start.
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include <kelvora/single_instance/single_instance_transport.h>
#include "hand_over_receiver.h"
#include "single_instance_socket.h"

namespace kelvora::shell {

using namespace linux_instance;

// Elects one running copy through a lock file and gives the losers a way to reach it.
// open_instance_transport opens the lock file and hands it to a SocketTransport. Its try_win tries
// the lock without blocking and, on success, moves paths, lock and sink into an InstanceGuard, so
// the transport must not be used after a win. A loser calls send and may then call try_win again
// on the same descriptor.
std::uint64_t new_message_id() {
  std::uint64_t id = 0;
  // A failed or short read falls back to clock and pid. The pid is shifted into the high bits, so
  // two processes reading the same tick still get different ids.
  if (getrandom(&id, sizeof(id), 0) != static_cast<ssize_t>(sizeof(id))) {
    id = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
         (static_cast<std::uint64_t>(getpid()) << 40);
  }
  return id;
}

struct InstanceGuard::Impl {
  Impl(InstancePaths paths, Fd lock, Fd listener, Fd wake, HandOverSink sink)
      : paths_(std::move(paths)),
        lock_(std::move(lock)),
        receiver_(std::make_unique<HandOverReceiver>(std::move(listener), std::move(wake), std::move(sink))) {}

  ~Impl() {
    // Joins the receiver thread before the socket file goes. Members are destroyed only after this
    // body, so lock_ is let go last.
    receiver_.reset();
    // Unlink while still holding the lock so no newcomer's socket is removed.
    unlink(paths_.socket.c_str());
  }

 private:
  InstancePaths paths_;
  Fd lock_;
  std::unique_ptr<HandOverReceiver> receiver_;
};

InstanceGuard::InstanceGuard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InstanceGuard::InstanceGuard(InstanceGuard&&) noexcept = default;
InstanceGuard& InstanceGuard::operator=(InstanceGuard&&) noexcept = default;
InstanceGuard::~InstanceGuard() = default;

namespace {

class SocketTransport final : public InstanceTransport {
 public:
  SocketTransport(InstancePaths paths, Fd lock) : paths_(std::move(paths)), lock_(std::move(lock)) {}

  Result<std::optional<InstanceGuard>> try_win(HandOverSink& sink) override {
    if (flock(lock_.get(), LOCK_EX | LOCK_NB) == 0) {
      auto listener = listen_at(paths_.socket);
      if (!listener) return listener.error();
      Fd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
      if (!wake) return failure(std::string("eventfd: ") + std::strerror(errno));
      // The sink is moved from only here, so a caller that lost can pass the same one again.
      return std::optional<InstanceGuard>(InstanceGuard(std::make_unique<InstanceGuard::Impl>(
          std::move(paths_), std::move(lock_), std::move(*listener), std::move(wake), std::move(sink))));
    }
    // A lock held elsewhere, or an interrupted call, is a lost round and no error: the empty
    // optional lets the caller retry.
    if (errno != EWOULDBLOCK && errno != EINTR) return failure(paths_.lock + ": " + std::strerror(errno));
    return std::optional<InstanceGuard>();
  }

  Result<void> send(std::string_view message, std::chrono::milliseconds timeout) override {
    return send_hand_over(paths_.socket, message, timeout);
  }

  std::string held() const override { return paths_.lock; }

 private:
  InstancePaths paths_;
  Fd lock_;
};

}  // namespace

Result<std::unique_ptr<InstanceTransport>> open_instance_transport(std::string_view id) {
  auto paths = instance_paths(id);
  if (!paths) return paths.error();
  // Close-on-exec matters here: a program started by this copy would otherwise inherit the
  // descriptor and keep the flock after the copy ends.
  Fd lock(open(paths->lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return failure(paths->lock + ": " + std::strerror(errno));
  return std::unique_ptr<InstanceTransport>(std::make_unique<SocketTransport>(std::move(*paths), std::move(lock)));
}

}  // namespace kelvora::shell
