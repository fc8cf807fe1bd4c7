// A stand-in for the application around the single-instance guard, so the
// guard's process-level behaviour can be tested without a window:
//   single_instance_probe ID [ARGS...]
// prints "running" (or "unguarded", or "unreached" and the reason on
// standard error) and then one JSON line per hand-over
// until its standard input closes; a copy that handed over exits 0, a
// failure exits 101. PROBE_DEADLINE_MS and PROBE_AUTOMATION=1 set the options.
// Lines on standard input: "exhaust" uses up every file descriptor the
// process may open (answers "exhausted"), "release" gives them back
// ("released"), so tests can make the receiver's accept fail.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include <kelvora/common/exit_status.h>
#include <kelvora/shell/json.h>
#include <kelvora/single_instance/single_instance.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  kelvora::shell::InstanceOptions options{.id = argv[1]};
  if (const char* ms = std::getenv("PROBE_DEADLINE_MS"))
    options.reach_deadline = std::chrono::milliseconds(std::atoi(ms));
  options.may_hand_over = std::getenv("PROBE_AUTOMATION") == nullptr;

  kelvora::shell::HandOver mine{.args = {argv[0]}, .cwd = std::filesystem::current_path().string()};
  for (int i = 2; i < argc; ++i) mine.args.emplace_back(argv[i]);

  std::mutex out;
  // Held until "running" is printed, so hand-overs are printed after it.
  std::unique_lock announcing(out);
  auto claim = kelvora::shell::claim_single_instance(options, mine, [&out](kelvora::shell::HandOver h) {
    std::lock_guard lock(out);
    std::cout << kelvora::shell::Json{{"args", h.args}, {"cwd", h.cwd}}.dump() << std::endl;
  });
  if (!claim) {
    std::cerr << claim.error().message << std::endl;
    return kelvora::kFatalExitStatus;
  }
  if (std::holds_alternative<kelvora::shell::HandedOver>(*claim)) return 0;
  if (const auto* unreached = std::get_if<kelvora::shell::Unreached>(&*claim)) {
    std::cerr << unreached->reason << std::endl;
    std::cout << "unreached" << std::endl;
  } else {
    std::cout << (std::holds_alternative<kelvora::shell::RunningCopy>(*claim) ? "running" : "unguarded") << std::endl;
  }
  announcing.unlock();
  std::vector<int> hoarded;
  std::string command;
  while (std::getline(std::cin, command)) {
    std::lock_guard lock(out);
    if (command == "exhaust") {
      // A low limit keeps this quick.
      rlimit limit{};
      getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
      setrlimit(RLIMIT_NOFILE, &limit);
      for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) hoarded.push_back(fd);
      std::cout << "exhausted" << std::endl;
    } else if (command == "release") {
      for (int fd : hoarded) close(fd);
      hoarded.clear();
      std::cout << "released" << std::endl;
    }
  }
  return 0;
}
