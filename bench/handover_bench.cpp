// Hand-over latency: from starting a later copy to the running copy having
// the forwarded command line, with 0 and with 50 idle peers connected to the
// running copy's socket. Both copies are single_instance_probe (the guard
// without a window), so the figures are the guard's own cost; a bare start of
// the same program (spawn to exit) is printed beside them as its start-up.
//   handover_bench [RUNS]   (default 20)
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <kelvora/single_instance/testing/child_process.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr const char* kId = "tr.kelvora.bench";

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void print_row(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-40s %8.2f %8.2f %8.2f\n", what, ms.front(), ms[ms.size() / 2], ms.back());
}

int connect_idle(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  return fd;
}

// Start of a later copy to its command line arriving at the running copy.
std::vector<double> hand_over_times(const fs::path& runtime, int runs, int idle_peers) {
  const std::map<std::string, std::optional<std::string>> env{{"XDG_RUNTIME_DIR", runtime.string()}};
  ChildProcess running({PROBE_PATH, kId}, env);
  if (running.line(10s) != "running") std::exit(1);
  const std::string socket = (runtime / (std::string(kId) + "-" + std::to_string(getuid()) + ".sock")).string();
  std::vector<double> ms;
  for (int run = 0; run < runs; ++run) {
    // Fresh idle peers each run: the receiver drops them after 2 s.
    std::vector<int> idle;
    for (int i = 0; i < idle_peers; ++i) idle.push_back(connect_idle(socket));
    std::this_thread::sleep_for(20ms);  // let the receiver take them all in
    const auto start = Clock::now();
    ChildProcess later({PROBE_PATH, kId, "kelvora://auth/google?ticket=bench"}, env);
    if (!running.line(10s)) {
      std::fprintf(stderr, "no hand-over with %d idle peers\n", idle_peers);
      std::exit(1);
    }
    ms.push_back(ms_since(start));
    later.wait(10s);
    for (int fd : idle) close(fd);
  }
  return ms;
}

// Spawn to exit of the same program doing nothing: the later copy's start-up.
std::vector<double> bare_start_times(int runs) {
  std::vector<double> ms;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    ChildProcess bare({PROBE_PATH}, {});
    bare.wait(10s);
    ms.push_back(ms_since(start));
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  char dir[] = "/tmp/kelvora-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const fs::path runtime = dir;
  std::printf("hand-over latency, %d runs, ms                    min   median      max\n", runs);
  print_row("bare start of the later copy (no guard)", bare_start_times(runs));
  print_row("later copy start -> link, 0 idle peers", hand_over_times(runtime, runs, 0));
  print_row("later copy start -> link, 50 idle peers", hand_over_times(runtime, runs, 50));
  fs::remove_all(runtime);
  return 0;
}
