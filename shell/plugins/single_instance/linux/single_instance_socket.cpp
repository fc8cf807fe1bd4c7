#include "single_instance_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kelvora::shell::linux_instance {
namespace {

using Clock = std::chrono::steady_clock;

Error os_error(std::string_view what) { return failure(std::string(what) + ": " + std::strerror(errno)); }

// A directory only this user can enter or change: owned by us, not a
// symbolic link, no write access for group or others.
Result<void> check_private_dir(const std::string& dir) {
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return os_error(dir);
  if (!S_ISDIR(st.st_mode)) return failure(dir + ": not a directory");
  if (st.st_uid != getuid()) return failure(dir + ": owned by another user");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return failure(dir + ": writable by other users");
  return success();
}

// The per-user fallback under the temporary directory, created 0700.
Result<std::string> fallback_dir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = (tmp && tmp[0] == '/') ? tmp : "/tmp";
  dir += "/kelvora-runtime-" + std::to_string(getuid());
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return os_error(dir);
  if (auto ok = check_private_dir(dir); !ok) return ok.error();
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0 || (st.st_mode & 077) != 0) return failure(dir + ": open to other users");
  return dir;
}

// $XDG_RUNTIME_DIR when it is set and private to us (not the case under
// e.g. "sudo -E"), else the fallback.
Result<std::string> runtime_dir() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && xdg[0] == '/' && check_private_dir(xdg)) return std::string(xdg);
  return fallback_dir();
}

Result<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) return failure(path + ": socket path too long");
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// Waits until fd is ready for `events` or the deadline passes.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) close(fd_);
}

Result<InstancePaths> instance_paths(std::string_view id) {
  if (id.empty() || id.find('/') != std::string_view::npos) return failure("invalid application id");
  auto dir = runtime_dir();
  if (!dir) return dir.error();
  std::string base = *dir + "/" + std::string(id) + "-" + std::to_string(getuid());
  return InstancePaths{base + ".lock", base + ".sock"};
}

Result<Fd> listen_at(const std::string& socket_path) {
  auto addr = socket_address(socket_path);
  if (!addr) return addr.error();
  Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return os_error("socket");
  // Only the holder of the lock gets here, so a file left at this path is
  // the socket of a copy that died.
  unlink(socket_path.c_str());
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0) return os_error(socket_path);
  chmod(socket_path.c_str(), 0600);
  if (listen(fd.get(), SOMAXCONN) != 0) return os_error("listen");
  return fd;
}

std::optional<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) return std::nullopt;
  return cred.uid;
}

Result<void> send_hand_over(const std::string& socket_path, std::string_view message,
                            std::chrono::milliseconds timeout) {
  auto addr = socket_address(socket_path);
  if (!addr) return addr.error();
  Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return os_error("socket");
  const auto deadline = Clock::now() + timeout;
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0) {
    if (errno != EAGAIN && errno != EINPROGRESS) return os_error("connect");
    if (!wait_for(fd.get(), POLLOUT, deadline)) return failure("connect: timed out");
    int err = 0;
    socklen_t len = sizeof(err);
    getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return failure(std::string("connect: ") + std::strerror(err));
  }
  // The command line may carry a sign-in ticket: never give it to a
  // listener of another user.
  if (peer_uid(fd.get()) != getuid()) return failure("the listener belongs to another user");
  while (!message.empty()) {
    if (!wait_for(fd.get(), POLLOUT, deadline)) return failure("send: timed out");
    ssize_t n = send(fd.get(), message.data(), message.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return os_error("send");
    }
    message.remove_prefix(static_cast<std::size_t>(n));
  }
  shutdown(fd.get(), SHUT_WR);
  char ack = 0;
  for (;;) {
    if (!wait_for(fd.get(), POLLIN, deadline)) return failure("no acknowledgement");
    ssize_t n = recv(fd.get(), &ack, 1, 0);
    if (n == 1 && ack == kAck) return success();
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    return failure("the hand-over was refused");
  }
}

}  // namespace kelvora::shell::linux_instance
