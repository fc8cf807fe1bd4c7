// The single-instance guard across real processes (tests/single_instance_probe).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <thread>

#include <kelvora/single_instance/testing/child_process.h>
#include <kelvora/single_instance/handover.h>
#include <kelvora/shell/json.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kId = "tr.kelvora.test";

kelvora::shell::HandOver parse(const std::string& line) {
  auto j = kelvora::shell::Json::parse(line);
  return {j.at("args").get<std::vector<std::string>>(), j.at("cwd").get<std::string>()};
}

class SingleInstance : public testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/kelvora-si-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    runtime_ = dir;
  }
  void TearDown() override { fs::remove_all(runtime_); }

  ChildProcess probe(std::vector<std::string> args = {}, std::map<std::string, std::optional<std::string>> env = {},
                     const std::string& cwd = {}) {
    args.insert(args.begin(), {PROBE_PATH, kId});
    env.emplace("XDG_RUNTIME_DIR", runtime_.string());
    return ChildProcess(args, env, cwd);
  }

  // A probe that has become the running copy.
  ChildProcess running_copy(std::map<std::string, std::optional<std::string>> env = {}) {
    auto p = probe({}, std::move(env));
    EXPECT_EQ(p.line(5s), "running");
    return p;
  }

  // Starts a later copy with `link` and checks that `running` received it.
  void expect_handed_over(ChildProcess& running, const std::string& link) {
    auto later = probe({link});
    EXPECT_EQ(later.wait(10s), 0);
    auto line = running.line(5s);
    ASSERT_TRUE(line);
    EXPECT_EQ(parse(*line).args.back(), link);
  }

  std::string base() const { return (runtime_ / (std::string(kId) + "-" + std::to_string(getuid()))).string(); }
  std::string socket_path() const { return base() + ".sock"; }
  std::string lock_path() const { return base() + ".lock"; }

  fs::path runtime_;
};

// A connection to the receiver as a peer would make it; -1 if refused.
int connect_to(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends raw bytes as a peer would and reports whether the receiver acknowledged.
bool raw_exchange(const std::string& path, const std::string& bytes) {
  int fd = connect_to(path);
  bool acked = false;
  if (fd >= 0) {
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    pollfd p{fd, POLLIN, 0};
    char ack = 0;
    acked = poll(&p, 1, 5000) == 1 && recv(fd, &ack, 1, 0) == 1;
  }
  close(fd);
  return acked;
}

TEST_F(SingleInstance, LaterCopyHandsOverItsCommandLineAndExitsZero) {
  auto first = running_copy();
  const fs::path cwd = runtime_;
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"kelvora://auth/google?ticket=x"},
      {"kelvora://auth/apple?ticket=a b", "", "ünïcödé", "kelvora://second"},
  };
  for (const auto& args : cases) {
    auto later = probe(args, {}, cwd.string());
    EXPECT_EQ(later.wait(10s), 0);
    auto line = first.line(5s);
    ASSERT_TRUE(line);
    auto got = parse(*line);
    std::vector<std::string> expected{PROBE_PATH};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(got.args, expected);
    EXPECT_EQ(got.cwd, cwd.string());
  }
}

TEST_F(SingleInstance, NextStartAfterKillNineBecomesTheRunningCopy) {
  auto first = running_copy();
  first.kill_hard();
  ASSERT_TRUE(fs::exists(socket_path()));  // left behind by the killed copy
  auto next = running_copy();
  expect_handed_over(next, "kelvora://after");
}

TEST_F(SingleInstance, TwentyCopiesAtOnceLeaveOneRunningCopyThatReceivesEveryHandOver) {
  std::vector<ChildProcess> copies;
  for (int i = 0; i < 20; ++i) copies.push_back(probe({"copy-" + std::to_string(i)}));
  std::set<std::string> handed_over;
  std::vector<bool> ended(copies.size(), false);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (handed_over.size() < copies.size() - 1 && std::chrono::steady_clock::now() < deadline) {
    for (std::size_t i = 0; i < copies.size(); ++i) {
      if (ended[i]) continue;
      if (auto status = copies[i].wait(0ms)) {
        ended[i] = true;
        EXPECT_EQ(*status, 0);
        handed_over.insert("copy-" + std::to_string(i));
      }
    }
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(std::count(ended.begin(), ended.end(), false), 1) << "not exactly one running copy";
  const auto running = std::find(ended.begin(), ended.end(), false) - ended.begin();
  EXPECT_EQ(copies[running].line(5s), "running");
  std::set<std::string> received;
  for (std::size_t i = 0; i < handed_over.size(); ++i) {
    auto line = copies[running].line(5s);
    ASSERT_TRUE(line);
    received.insert(parse(*line).args.at(1));
  }
  EXPECT_EQ(received, handed_over);
  EXPECT_EQ(handed_over.size(), 19u);
}

TEST_F(SingleInstance, CopyThatCannotReachTheLockHolderGoesOnAloneAfterItsDeadline) {
  // This test holds the election lock without listening, like a copy caught
  // between winning and setting up its receiver.
  int lock = open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  auto alone = probe({}, {{"PROBE_DEADLINE_MS", "300"}});
  EXPECT_EQ(alone.line(10s), "unreached");
  EXPECT_EQ(alone.wait(300ms), std::nullopt) << "it runs on";

  // A copy still retrying wins once the holder goes away.
  auto patient = probe({}, {{"PROBE_DEADLINE_MS", "10000"}});
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(patient.wait(0ms), std::nullopt);
  close(lock);
  EXPECT_EQ(patient.line(5s), "running");
}

TEST_F(SingleInstance, ReceiverIgnoresMalformedAndOversizedMessagesAndKeepsServing) {
  auto first = running_copy();
  const std::string valid = kelvora::shell::encode_hand_over({{"prog", "kelvora://ok"}, "/"}, 1);
  const std::vector<std::string> refused = {
      "",
      "garbage",
      valid.substr(0, valid.size() - 1),
      valid + "x",
      "KLVH" + std::string("\xff\xff\xff\x7f", 4),
      std::string(kelvora::shell::kHandOverMaxBytes + 1, 'K'),
  };
  for (const auto& bytes : refused) EXPECT_FALSE(raw_exchange(socket_path(), bytes));
  EXPECT_TRUE(raw_exchange(socket_path(), valid));
  auto line = first.line(5s);
  ASSERT_TRUE(line);
  EXPECT_EQ(parse(*line).args, (std::vector<std::string>{"prog", "kelvora://ok"}));
  EXPECT_EQ(first.line(300ms), std::nullopt);
}

TEST_F(SingleInstance, IdleAndSlowPeersDoNotHoldUpAHandOver) {
  auto first = running_copy();
  std::vector<int> idle;
  for (int i = 0; i < 50; ++i) idle.push_back(connect_to(socket_path()));
  ASSERT_EQ(std::count(idle.begin(), idle.end(), -1), 0);
  // A slow peer: half a message, then nothing more.
  const std::string slow_message = kelvora::shell::encode_hand_over({{"prog", "kelvora://slow"}, "/"}, 3);
  int slow = connect_to(socket_path());
  ASSERT_GE(slow, 0);
  send(slow, slow_message.data(), slow_message.size() / 2, MSG_NOSIGNAL);

  // One attempt of the later copy waits 2 s for its acknowledgement; before
  // peers were served at once, 50 idle ones made it give up after 10 s.
  auto later = probe({"kelvora://auth/google?ticket=x"});
  EXPECT_EQ(later.wait(1900ms), 0);
  auto line = first.line(5s);
  ASSERT_TRUE(line);
  EXPECT_EQ(parse(*line).args.back(), "kelvora://auth/google?ticket=x");

  // The 2 s limit still holds for each of them: they are closed unanswered.
  for (int fd : {idle.front(), slow}) {
    pollfd p{fd, POLLIN, 0};
    char byte = 0;
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_EQ(recv(fd, &byte, 1, 0), 0);
  }
  EXPECT_EQ(first.line(300ms), std::nullopt);
  for (int fd : idle) close(fd);
  close(slow);
}

TEST_F(SingleInstance, RetryOfASenderThatGaveUpIsForwardedOnce) {
  auto first = running_copy();
  const kelvora::shell::HandOver link{{"prog", "kelvora://auth/google?ticket=once"}, "/"};
  const std::string attempt = kelvora::shell::encode_hand_over(link, 42);
  // The sender gives up before the acknowledgement arrives and closes ...
  int gave_up = connect_to(socket_path());
  ASSERT_GE(gave_up, 0);
  send(gave_up, attempt.data(), attempt.size(), MSG_NOSIGNAL);
  shutdown(gave_up, SHUT_WR);
  close(gave_up);
  // ... then retries the same message, which is acknowledged again.
  EXPECT_TRUE(raw_exchange(socket_path(), attempt));
  auto line = first.line(5s);
  ASSERT_TRUE(line);
  EXPECT_EQ(parse(*line).args, link.args);
  EXPECT_EQ(first.line(500ms), std::nullopt) << "forwarded twice";

  // Another start with the same link is a new hand-over.
  EXPECT_TRUE(raw_exchange(socket_path(), kelvora::shell::encode_hand_over(link, 43)));
  EXPECT_TRUE(first.line(5s));
}

// Processor time used so far by `pid`, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

TEST_F(SingleInstance, ReceiverOutlivesAcceptFailuresWithoutSpinning) {
  auto first = running_copy();
  first.write_line("exhaust");
  ASSERT_EQ(first.line(5s), "exhausted");
  // Its accept now fails for want of a descriptor; the later copy's first
  // attempt waits in the listen queue, times out after 2 s and retries.
  auto later = probe({"kelvora://after-exhaustion"});
  const long before = cpu_ticks(first.pid());
  std::this_thread::sleep_for(1s);
  // A receiver spinning on its readable listener burns most of a core here.
  EXPECT_LT(cpu_ticks(first.pid()) - before, sysconf(_SC_CLK_TCK) / 5);
  EXPECT_EQ(later.wait(0ms), std::nullopt);
  first.write_line("release");
  ASSERT_EQ(first.line(5s), "released");
  EXPECT_EQ(later.wait(10s), 0);
  auto line = first.line(5s);
  ASSERT_TRUE(line);
  EXPECT_EQ(parse(*line).args.back(), "kelvora://after-exhaustion");
  // The abandoned first attempt and its retry are one hand-over.
  EXPECT_EQ(first.line(500ms), std::nullopt);
  expect_handed_over(first, "kelvora://still-serving");
}

TEST_F(SingleInstance, HandOverFromAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  auto first = running_copy();
  // Let the other user reach the socket, so only the peer check stands between.
  chmod(runtime_.c_str(), 0711);
  chmod(socket_path().c_str(), 0666);
  const std::string valid = kelvora::shell::encode_hand_over({{"prog", "kelvora://auth/google?ticket=stolen"}, "/"}, 2);
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(raw_exchange(socket_path(), valid) ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(first.line(500ms), std::nullopt);
}

TEST_F(SingleInstance, ListenerOfAnotherUserIsNeverGivenTheCommandLine) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  chmod(runtime_.c_str(), 0777);
  // Another user's process holds the lock and listens where ours would,
  // at the names of this user, worked out before becoming the other one.
  const std::string lock_name = lock_path(), socket_name = socket_path();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int lock = open(lock_name.c_str(), O_RDWR | O_CREAT, 0666);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) _exit(5);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_name.c_str(), sizeof(addr.sun_path) - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 8) != 0) _exit(6);
    if (write(ready[1], "r", 1) != 1) _exit(3);
    for (;;) {
      int peer = accept(fd, nullptr, nullptr);
      char buf[256];
      if (read(peer, buf, sizeof(buf)) > 0) _exit(4);  // it got our bytes
      close(peer);
    }
  }
  char r;
  ASSERT_EQ(read(ready[0], &r, 1), 1);
  chmod(runtime_.c_str(), 0700);
  auto later = probe({"kelvora://auth/google?ticket=secret"}, {{"PROBE_DEADLINE_MS", "300"}});
  EXPECT_EQ(later.line(10s), "unreached");
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the foreign listener read our command line";
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

TEST_F(SingleInstance, AutomationCopyNeverHandsOverButReceivesWhenAlone) {
  {
    auto first = running_copy();
    auto driven = probe({}, {{"PROBE_AUTOMATION", "1"}});
    EXPECT_EQ(driven.line(5s), "unguarded");
    EXPECT_EQ(first.line(300ms), std::nullopt);
  }
  auto driven = running_copy({{"PROBE_AUTOMATION", "1"}});
  expect_handed_over(driven, "kelvora://auth/google?ticket=x");
}

TEST_F(SingleInstance, RuntimeDirectoryRules) {
  const fs::path fallback = runtime_ / ("kelvora-runtime-" + std::to_string(getuid()));
  const std::map<std::string, std::optional<std::string>> env = {{"TMPDIR", runtime_.string()}};
  // Without XDG_RUNTIME_DIR, or with one that others may write to, a private
  // directory under TMPDIR takes its place.
  for (bool open_to_others : {false, true}) {
    auto with = env;
    with["XDG_RUNTIME_DIR"] = open_to_others ? std::optional(runtime_.string()) : std::nullopt;
    chmod(runtime_.c_str(), open_to_others ? 0777 : 0700);
    auto first = ChildProcess({PROBE_PATH, kId}, with);
    EXPECT_EQ(first.line(5s), "running");
    struct stat st {};
    ASSERT_EQ(stat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::exists(fallback / (std::string(kId) + "-" + std::to_string(getuid()) + ".sock")));
  }
  // A fallback directory that others can enter is not used.
  chmod(fallback.c_str(), 0755);
  auto refused = ChildProcess({PROBE_PATH, kId}, {{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", runtime_.string()}});
  EXPECT_EQ(refused.wait(10s), 101);
}

}  // namespace
