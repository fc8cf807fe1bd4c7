// Runs the real kelvora-server binary for a test: a fresh data folder, a free
// port chosen by the server, and a stop (or a kill -9) at the end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace kelvora::testing {

// A temporary folder removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// What the kernel counts as a process's resident memory, in KiB: all of it,
// the anonymous part (heap, stacks) and the part that maps files.
struct ResidentMemory {
  long rss_kib = 0;
  long anonymous_kib = 0;
  long file_kib = 0;
};

class ServerProcess {
 public:
  // Starts the server on `database` (a --database URL, or a folder for
  // --data-dir) with the extra options and waits until it listens.
  explicit ServerProcess(const std::string& database, std::vector<std::string> extra_args = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1"; }
  // Ends the process with SIGTERM and returns its exit status: 0 after a clean
  // stop; a sanitizer's finding or a hang (then killed: -1) shows as another.
  int stop();
  ResidentMemory memory() const;
  // How many threads the process has now.
  long threads() const;
  // Ends the process with SIGKILL, as a crash would.
  void kill_hard();

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

struct Exit {
  int status = -1;     // -1: still running when the time was up (then killed)
  std::string output;  // its standard output and error, together
};

// Runs the server binary with these arguments to its end, at most `timeout`.
Exit run_server(std::vector<std::string> args, std::chrono::milliseconds timeout);

}  // namespace kelvora::testing
