#pragma once
// A child process for tests: its own environment additions and working
// directory, a pipe to its standard input and one from its standard output.
// Destroying it kills the process (SIGKILL) if it still runs.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& env,
               const std::string& cwd = {});
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // The next line of standard output, or nothing at the deadline or end of output.
  std::optional<std::string> line(std::chrono::milliseconds timeout);
  // The exit status, or nothing if it has not ended by the deadline.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // Writes `text` and a newline to its standard input.
  void write_line(const std::string& text);
  void kill_hard();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffered_;
  std::optional<int> status_;
};
