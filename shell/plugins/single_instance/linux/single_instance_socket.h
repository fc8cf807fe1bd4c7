#pragma once
// Unix-socket plumbing of the single-instance guard: owned descriptors, the
// per-user place for the lock and socket, and one hand-over exchange.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <kelvora/shell/result.h>

namespace kelvora::shell::linux_instance {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct InstancePaths {
  std::string lock;
  std::string socket;
};

// $XDG_RUNTIME_DIR when it is set and private to this user, else a 0700
// directory of this user under the temporary directory (an existing one must
// be ours and closed to others). The lock and socket names carry the id and
// the uid.
Result<InstancePaths> instance_paths(std::string_view id);

Result<Fd> listen_at(const std::string& socket_path);

// The uid of the process at the other end of a connected socket.
std::optional<uid_t> peer_uid(int fd);

// Connects, checks that the listener belongs to this user, sends `message`,
// and waits for the one-byte acknowledgement. Failure means "not reached".
Result<void> send_hand_over(const std::string& socket_path, std::string_view message,
                            std::chrono::milliseconds timeout);

inline constexpr char kAck = '\x06';

}  // namespace kelvora::shell::linux_instance
