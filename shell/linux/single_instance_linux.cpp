// Linux single-instance guard. The election is an flock on a file beside the
// socket: the kernel drops it when its holder dies, even by SIGKILL, so a
// stale socket never blocks the next start. A copy that loses the election
// keeps retrying to reach the winner (or to win, should it die) until the
// deadline, and only then goes on without the guard.
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

#include "../plugins/single_instance.h"
#include "hand_over_receiver.h"
#include "single_instance_socket.h"

namespace kelvora::shell {

using namespace linux_instance;

namespace {

constexpr auto kRetryPause = std::chrono::milliseconds(25);
// A sender waits this long for the acknowledgement of one attempt.
constexpr auto kExchangeTimeout = std::chrono::milliseconds(2000);

// Random, so that hand-overs of different copies never share an id.
std::uint64_t new_message_id() {
  std::uint64_t id = 0;
  if (getrandom(&id, sizeof(id), 0) != static_cast<ssize_t>(sizeof(id))) {
    id = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
         (static_cast<std::uint64_t>(getpid()) << 40);
  }
  return id;
}

}  // namespace

struct InstanceGuard::Impl {
  Impl(InstancePaths paths, Fd lock, Fd listener, Fd wake, HandOverSink sink)
      : paths_(std::move(paths)),
        lock_(std::move(lock)),
        receiver_(std::make_unique<HandOverReceiver>(std::move(listener), std::move(wake), std::move(sink))) {}

  ~Impl() {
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

Result<Claim> claim_single_instance(const InstanceOptions& options, const HandOver& mine, HandOverSink sink) {
  auto paths = instance_paths(options.id);
  if (!paths) return paths.error();
  Fd lock(open(paths->lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return failure(paths->lock + ": " + std::strerror(errno));

  // Every retry carries the same id, so the running copy forwards it once.
  const std::string message = encode_hand_over(mine, new_message_id());
  const auto deadline = std::chrono::steady_clock::now() + options.reach_deadline;
  std::string last_error = "the running copy did not answer";
  for (;;) {
    if (flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      auto listener = listen_at(paths->socket);
      if (!listener) return listener.error();
      Fd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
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
      return Claim{Unreached{"a running copy holds " + paths->lock + " but did not answer: " + last_error}};
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace kelvora::shell
