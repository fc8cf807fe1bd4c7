/*
 * Runs the server binary as a child process and follows it through a pipe, its wait status and
 * /proc. ServerProcess is for a server that stays up: its constructor returns once the port has
 * been read from the child's output, and pid_ stands for the child until stop or kill_hard has
 * reaped it. After that pid_ is -1, so later calls and the destructor cannot signal a process that
 * got the same number. run_server is for a run that ends by itself, and collects its output until
 * then.
 */
#include <kelvora/server/testing/server_process.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace kelvora::testing {

namespace {

constexpr int kStartTimeoutMs = 15000;
constexpr auto kStopTimeout = std::chrono::seconds(10);

// waitpid has no timeout of its own, so this asks every 20 ms. True means the child is reaped and
// `status` is filled in; its pid must not be used again.
bool wait_for_exit(pid_t pid, std::chrono::milliseconds timeout, int& status) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// What the kernel says of a process, a "Key: value" line each.
std::ifstream process_status(pid_t pid) { return std::ifstream("/proc/" + std::to_string(pid) + "/status"); }

}  // namespace

TempDir::TempDir() {
  // mkdtemp writes the final name over the X's in this very buffer, so path_ can only be taken
  // after it.
  std::string pattern = (std::filesystem::temp_directory_path() / "kelvora-server-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code remove_all reports a failure there instead of throwing from a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

Exit run_server(std::vector<std::string> args, std::chrono::milliseconds timeout) {
  int out[2];
  if (pipe(out) != 0) return {};
  // This is the path compiled in; the environment variable of the same name is read by
  // ServerProcess alone.
  args.insert(args.begin(), KELVORA_SERVER_BIN);
  std::vector<char*> argv;
  // argv points into the strings of `args`, which must not change from here until execv.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    execv(argv[0], argv.data());
    // Reached only when execv failed. _exit skips the exit handlers and buffered output copied
    // from the test program; 127 is the shell's status for a command not found.
    _exit(127);
  }
  // While the parent holds a write end, the reader would never see the end of the output.
  close(out[1]);
  // Read as it comes, so a long output cannot fill the pipe and stall it.
  Exit result;
  std::thread reader([&] {
    char buffer[1024];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<std::size_t>(n));
  });
  auto until = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  bool killed = false;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      killed = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The reader ends when the last write end is closed; only then is the output complete and free
  // to use from this thread.
  reader.join();
  close(out[0]);
  // A killed run keeps the default -1. A death by signal becomes 128 plus its number, as in a
  // shell: SIGSEGV, 11, gives 139.
  if (!killed) result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

ServerProcess::ServerProcess(const std::string& database, std::vector<std::string> extra_args) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  // KELVORA_SERVER_BIN in the environment runs another build of the server
  // under the same tests and benchmarks (an older one, for figures from before).
  const char* binary = std::getenv("KELVORA_SERVER_BIN");
  // SQLite as --data-dir, which older builds of the server know too.
  const bool postgres = database.starts_with("postgresql:");
  // "sqlite:" is 7 characters, so "sqlite:/tmp/x" becomes "/tmp/x"; a bare folder is taken as it
  // is.
  const std::string folder = database.starts_with("sqlite:") ? database.substr(7) : database;
  std::vector<std::string> args = {binary != nullptr && *binary != '\0' ? binary : KELVORA_SERVER_BIN, "--port", "0",
                                   postgres ? "--database" : "--data-dir", postgres ? database : folder};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Only standard output goes into the pipe; the server's standard error stays that of the test.
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);

  // The server prints "kelvora-server listening on http://127.0.0.1:PORT" once it accepts.
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd fd{out[0], POLLIN, 0};
    // Waiting in slices of 100 ms lets the loop check the deadline even when the server prints
    // nothing.
    if (poll(&fd, 1, 100) <= 0) continue;
    char buffer[256];
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  auto colon = line.rfind(':');
  if (line.find("listening on") == std::string::npos || colon == std::string::npos) {
    // A constructor that throws gets no destructor call, so the child has to be ended here.
    kill_hard();
    throw std::runtime_error("kelvora-server did not start: " + line);
  }
  port_ = std::atoi(line.c_str() + colon + 1);
}

// The exit status is lost here; a test that wants it calls stop first, which leaves this call
// nothing to do.
ServerProcess::~ServerProcess() { stop(); }

int ServerProcess::stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  if (!wait_for_exit(pid_, kStopTimeout, status)) {
    kill_hard();
    return -1;
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ResidentMemory ServerProcess::memory() const {
  ResidentMemory memory;
  std::ifstream status = process_status(pid_);
  std::string key;
  long kib = 0;
  // Goes word by word, so units and unknown values pass as keys that match nothing. Without such a
  // process the file does not open and the figures stay 0.
  while (status >> key) {
    if (key == "VmRSS:" && status >> kib) memory.rss_kib = kib;
    if (key == "RssAnon:" && status >> kib) memory.anonymous_kib = kib;
    if (key == "RssFile:" && status >> kib) memory.file_kib = kib;
  }
  return memory;
}

long ServerProcess::threads() const {
  std::ifstream status = process_status(pid_);
  std::string key;
  long count = 0;
  while (status >> key)
    if (key == "Threads:" && status >> count) break;
  return count;
}

void ServerProcess::kill_hard() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  // Reaps the child, so it does not linger as a zombie. SIGKILL cannot be caught, hence no
  // timeout.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace kelvora::testing
