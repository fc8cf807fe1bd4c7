// Start-up benchmark: time from process start to the window's first paint
// and to commands being served, and idle memory after start-up, for the app
// (on the model KELVORA_BENCH_MODEL names, else the tiny-shaped test model)
// against a bare WebKitGTK window, the two
// taking turns; whisper.cpp's CLI at the app's own settings gives the speech
// side of the memory budget. Memory around a transcription is measured by
// bench/driven (driven_app_bench).
//
// Run inside a desktop session, e.g.:
//   xvfb-run -a dbus-run-session build/<x>/bench/startup_bench [runs]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../bench_model.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Figures of one start-up, as measure() fills them. Times are milliseconds since the moment just
// before the fork; serving_ms stays 0 for a program that is not expected to serve commands.
struct Sample {
  std::map<std::string, double> milestone_ms;  // from process start
  double first_paint_ms = 0;
  double serving_ms = 0;
  double idle_rss_mib = 0;
};

// Nanoseconds on the steady clock. measure() subtracts this from stamps written by another
// process, so both sides must read the same system-wide monotonic clock; a wall clock would jump
// with time adjustments.
long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Starts argv[0] with stdout discarded and stderr written to stderr_file, and returns the child's
// pid without waiting. execv does not search PATH, so argv[0] must be a path. With trace set, the
// child gets the variable that asks for milestone lines.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& stderr_file, bool trace) {
  pid_t pid = fork();
  if (pid == 0) {
    // The child leads its own process group, so that stop() can signal it and its helper processes
    // through the negative pid without hitting the benchmark itself.
    setpgid(0, 0);
    if (trace) setenv("KELVORA_STARTUP_TRACE", "1", 1);
    FILE* err = std::fopen(stderr_file.c_str(), "w");
    if (err) dup2(fileno(err), 2);
    FILE* out = std::fopen("/dev/null", "w");
    if (out) dup2(fileno(out), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached if execv fails. _exit skips the exit handlers and stdio buffers copied from the
    // parent, which exit() would run and flush a second time.
    _exit(127);
  }
  return pid;
}

// Milestones the process has written so far ("kelvora-trace <name> <ns>").
std::map<std::string, long long> milestones(const fs::path& file) {
  std::map<std::string, long long> found;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string tag, name;
    long long ns = 0;
    // Other stderr output is passed over, and emplace keeps the first stamp when a name is
    // repeated.
    if (words >> tag >> name >> ns && tag == "kelvora-trace") found.emplace(name, ns);
  }
  return found;
}

// Resident memory of the process and all its descendants (the web and
// network processes of WebKit), in MiB.
double tree_rss_mib(pid_t root) {
  // The whole process table is read first and the tree is resolved afterwards, because /proc may
  // list a child before its parent.
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, long> rss_kib;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    pid_t pid = std::atoi(entry.path().filename().c_str());
    // Entries that are not processes, such as "self", give 0 here.
    if (pid <= 0) continue;
    std::ifstream status(entry.path() / "status");
    std::string key;
    long value = 0;
    pid_t ppid = 0;
    long rss = 0;
    std::string line;
    while (std::getline(status, line)) {
      std::istringstream words(line);
      // Values that are not numbers leave 0, which does no harm since just the two numeric keys
      // below are used. A process without a VmRSS line counts as 0.
      words >> key >> value;
      if (key == "PPid:") ppid = static_cast<pid_t>(value);
      if (key == "VmRSS:") rss = value;
    }
    parent[pid] = ppid;
    rss_kib[pid] = rss;
  }
  long total = 0;
  for (const auto& [pid, rss] : rss_kib) {
    // Climbs from each process towards init and adds its memory if root is met on the way. With
    // root 100, a process 130 whose parent is 120, itself a child of 100, goes 130, 120, 100 and
    // is counted. A parent absent from the table ends the climb with 0.
    for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0) {
      if (p == root) {
        total += rss;
        break;
      }
    }
  }
  return total / 1024.0;
}

// Asks the group to end, waits up to 5 s (50 polls of 100 ms) for its leader, then sends SIGKILL
// to the group, since helpers can outlive the leader.
void stop(pid_t pid) {
  kill(-pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, WNOHANG);
}

// Runs one program from launch to shutdown and returns its figures, or nothing if it exits early
// or has not painted within 120 s. The milestones come from polling the log that spawn() directs
// stderr to.
std::optional<Sample> measure(const std::vector<std::string>& argv, bool expect_serving, const fs::path& work) {
  fs::path log = work / "stderr.log";
  // A log left by the previous turn would otherwise be read before the new child truncates it, and
  // its old milestones taken for new ones.
  fs::remove(log);
  // Taken before the fork, so process creation and dynamic linking count towards the figures.
  long long start = now_ns();
  pid_t pid = spawn(argv, log, true);
  auto deadline = Clock::now() + std::chrono::seconds(120);
  std::map<std::string, long long> seen;
  while (Clock::now() < deadline) {
    seen = milestones(log);
    if (seen.count("first-paint") && (!expect_serving || seen.count("serving"))) break;
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      std::fprintf(stderr, "%s ended early; see %s\n", argv[0].c_str(), log.c_str());
      return std::nullopt;
    }
    // The poll interval does not blur the results: each milestone carries the time the process
    // itself stamped.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!seen.count("first-paint")) {
    stop(pid);
    return std::nullopt;
  }
  // Idle: nothing happens after start-up until the user acts.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  Sample s;
  // A start of 1,000,000,000 ns and a stamp of 1,250,000,000 ns give 250 ms.
  for (const auto& [name, ns] : seen) s.milestone_ms[name] = (ns - start) / 1e6;
  s.first_paint_ms = (seen["first-paint"] - start) / 1e6;
  s.serving_ms = expect_serving ? (seen["serving"] - start) / 1e6 : 0;
  // Must come before stop(), while the process tree still exists.
  s.idle_rss_mib = tree_rss_mib(pid);
  stop(pid);
  return s;
}

// Sorts its own copy and rounds the index down: of 5 values, 0.5 picks index 2; of 4 values, index
// 1, the lower of the middle two. An empty list gives 0.
double at(std::vector<double> v, double fraction) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[static_cast<std::size_t>(fraction * static_cast<double>(v.size() - 1))];
}
double median(const std::vector<double>& v) { return at(v, 0.5); }

// "min / median / max" of one figure.
std::string spread(const std::vector<double>& v) {
  char text[64];
  std::snprintf(text, sizeof text, "%7.1f / %7.1f / %7.1f", at(v, 0), at(v, 0.5), at(v, 1));
  return text;
}

// A second of 16 kHz silence for the CLI.
void write_silence_wav(const fs::path& path) {
  // 16-bit mono, so 16000 samples take 32000 bytes and the RIFF size field becomes 32036.
  const std::uint32_t rate = 16000, samples = 16000, bytes = samples * 2;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4), u32(36 + bytes), out.write("WAVEfmt ", 8), u32(16), u16(1), u16(1), u32(rate), u32(rate * 2),
      u16(2), u16(16), out.write("data", 4), u32(bytes);
  std::vector<char> zeros(bytes, 0);
  out.write(zeros.data(), bytes);
}

// Peak resident memory of one whisper-cli run on the model at the app's
// settings (greedy, best of 1, Turkish, processor only, no flash attention),
// in MiB.
double whisper_cli_rss_mib(const fs::path& model, const fs::path& work) {
  fs::path wav = work / "silence.wav";
  write_silence_wav(wav);
  pid_t pid = spawn({KELVORA_WHISPER_CLI, "-m", model.string(), "-f", wav.string(), "-l", "tr", "-bs", "1", "-bo", "1",
                     "-nfa", "-ng", "-np"},
                    work / "cli.log", false);
  int status = 0;
  rusage usage{};
  // wait4 reports this child alone, whereas RUSAGE_CHILDREN would mix in the windows reaped
  // earlier. Linux gives ru_maxrss in KiB.
  wait4(pid, &status, 0, &usage);
  return usage.ru_maxrss / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  // An argument that is not a number, or is below 1, means one run, so the medians have at least
  // one value.
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "needs a display: xvfb-run -a dbus-run-session %s\n", argv[0]);
    return 2;
  }
  if (!fs::exists(KELVORA_WHISPER_CLI)) {
    std::fprintf(stderr, "startup_bench: no whisper-cli at %s\n  build it with: %s\n", KELVORA_WHISPER_CLI,
                 KELVORA_BUILD_WHISPER_CLI_COMMAND);
    return 2;
  }
  fs::path work = fs::temp_directory_path() / ("kelvora-startup-bench-" + std::to_string(getpid()));
  fs::create_directories(work / "app/models");
  fs::copy_file(KELVORA_APP, work / "app/kelvora-desktop");
  // whisper.cpp's libraries and CPU kernel modules live beside the executable.
  for (const auto& entry : fs::directory_iterator(fs::path(KELVORA_APP).parent_path())) {
    if (entry.path().filename().string().starts_with("lib"))
      fs::copy_file(entry.path(), work / "app" / entry.path().filename());
  }
  const fs::path model = kelvora::bench::bench_model(KELVORA_TINY_MODEL);
  // The app's copy gets the chosen model under this fixed name, whichever file bench_model()
  // returned.
  fs::copy_file(model, work / "app/models/ggml-tiny.bin");
  std::vector<std::string> app = {(work / "app/kelvora-desktop").string()};
  std::vector<std::string> bare = {KELVORA_BARE_WINDOW};

  std::vector<double> app_paint, app_serving, app_rss, bare_paint, bare_rss;
  std::map<std::string, std::vector<double>> app_at, bare_at;
  for (int i = 0; i < runs; ++i) {
    // Bare window and app alternate within each run, so a change in machine load falls on both
    // rather than on one side of the ratio.
    auto b = measure(bare, false, work);
    auto a = measure(app, true, work);
    if (!a || !b) {
      std::fprintf(stderr, "run %d failed\n", i + 1);
      return 1;
    }
    for (const auto& [name, ms] : a->milestone_ms) app_at[name].push_back(ms);
    for (const auto& [name, ms] : b->milestone_ms) bare_at[name].push_back(ms);
    bare_paint.push_back(b->first_paint_ms);
    bare_rss.push_back(b->idle_rss_mib);
    app_paint.push_back(a->first_paint_ms);
    app_serving.push_back(a->serving_ms);
    app_rss.push_back(a->idle_rss_mib);
  }
  // Needs the work directory for its WAV and log, so it runs before the removal below.
  double cli_rss = whisper_cli_rss_mib(model, work);
  fs::remove_all(work);

  double paint_ratio = median(app_paint) / median(bare_paint);
  // The app may use as much as the speech tool and an empty web window together: 300 MiB and 200
  // MiB would give a budget of 500 MiB.
  double budget = cli_rss + median(bare_rss);
  std::printf("start-up, %d runs each, min / median / max, model %s\n", runs,
              kelvora::bench::model_label(model).c_str());
  std::printf("  bare window first paint      %s ms\n", spread(bare_paint).c_str());
  std::printf("  app first paint              %s ms  (%.2fx bare at the median; target <= 1.20x: %s)\n",
              spread(app_paint).c_str(), paint_ratio, paint_ratio <= 1.2 ? "met" : "missed");
  std::printf("  app commands served          %s ms  (%.2fx bare first paint at the median)\n",
              spread(app_serving).c_str(), median(app_serving) / median(bare_paint));
  // Where the time goes: each milestone's median, from process start.
  std::printf("  milestones, median ms from process start      bare      app\n");
  for (const char* name :
       {"build-started", "window-shown", "serving", "load-started", "load-finished", "first-paint"}) {
    // A milestone the program did not report prints as 0.0; checking count first keeps the lookup
    // from adding an empty entry.
    auto median_of = [&](auto& at) { return at.count(name) ? median(at[name]) : 0.0; };
    std::printf("    %-40s %8.1f %8.1f\n", name, median_of(bare_at), median_of(app_at));
  }
  std::printf(
      "    (build-started: dynamic linking done, the shell being built; window-shown to serving:\n"
      "     the setup hook with the model load; serving to load-started: the web process's own\n"
      "     start, which waits on the main loop; load-finished to first-paint: the page's script\n"
      "     and its first frames)\n");
  std::printf("idle resident memory (process tree)\n");
  std::printf("  bare window                  %s MiB\n", spread(bare_rss).c_str());
  std::printf("  whisper-cli peak, app's settings %7.1f MiB\n", cli_rss);
  std::printf("  app                          %s MiB  (budget %.1f MiB = cli + bare; %s at the median)\n",
              spread(app_rss).c_str(), budget, median(app_rss) <= budget ? "within" : "over");
  // Missed targets show in the printed text and do not change the exit status.
  return 0;
}
