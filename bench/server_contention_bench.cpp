// What other clients do to one client's requests, on loopback:
//
// - Cross-user: one user with 40 categories over 38 MB of notes (20 notes of
//   47.5 KB each, what a suggestion reads) posts from two clients back to
//   back while another user posts a short note every 100 ms, at most 40
//   times or for 20 s. Prints the other user's post p50/p99. Target p99 <= 50 ms.
// - Idle connections: with 0, 256 and 1,000 connections that send nothing
//   (all the run long), a GET /api/users/me on a new
//   connection every 20 ms for 4 s. Prints its p50/p99. Target p99 <= 50 ms
//   at 1,000.
//
// Usage: server_contention_bench [RUNS] [OTHER_SERVER_BINARY]. With a second
// binary (an older build, say) each run measures it and then this tree's
// server, alternating, so both meet the same machine; min/median/max of the
// p99 over runs close each case.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <kelvora/server/testing/api_client.h>
#include <kelvora/server/testing/raw_connection.h>
#include <kelvora/server/testing/seed.h>

using namespace kelvora::testing;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

constexpr FiledNotes kHeavyUser{40, 20, 47500};
constexpr int kHeavyClients = 2;
constexpr int kOtherPosts = 40;
constexpr auto kOtherPostPause = 100ms;
constexpr auto kCrossUserRunLimit = 20s;
constexpr int kIdleCounts[] = {0, 256, 1000};
constexpr auto kIdleRequestInterval = 20ms;
constexpr auto kIdleRunTime = 4s;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> ms, double q) {
  if (ms.empty()) return 0;
  std::sort(ms.begin(), ms.end());
  return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))];
}

struct Sample {
  double p50, p99;
  std::size_t count;
};

Sample summarize(const std::vector<double>& ms) { return {percentile(ms, 0.5), percentile(ms, 0.99), ms.size()}; }

// Which server binary a run starts; empty: this tree's.
void use_binary(const std::string& binary) {
  if (binary.empty())
    unsetenv("KELVORA_SERVER_BIN");
  else
    setenv("KELVORA_SERVER_BIN", binary.c_str(), 1);
}

// A data folder with the heavy user's notes filed and both users' tokens.
struct CrossUserSetup {
  explicit CrossUserSetup(const std::string& binary) {
    use_binary(binary);
    ServerProcess server(data.path());
    ApiClient heavy(server), other(server);
    heavy.sign_in({"agir@kelvora.test", "google", false, ""});
    other.sign_in({"diger@kelvora.test", "google", false, ""});
    heavy_token = heavy.access_token;
    other_token = other.access_token;
    std::int64_t heavy_id = heavy.get("/users/me").body["id"];
    server.stop();
    file_notes(data.path(), heavy_id, kHeavyUser);
  }
  TempDir data;
  std::string heavy_token, other_token;
};

Sample cross_user_run(const std::string& binary, const CrossUserSetup& setup) {
  use_binary(binary);
  ServerProcess server(setup.data.path());
  std::atomic<bool> running{true};
  std::vector<std::jthread> heavy;
  for (int n = 0; n < kHeavyClients; ++n) {
    heavy.emplace_back([&] {
      ApiClient c(server);
      c.access_token = setup.heavy_token;
      while (running) c.post("/transcripts", {{"raw_text", "konu3kelime7 ortak5 toplantı notu"}});
    });
  }
  std::this_thread::sleep_for(500ms);  // both inside their first post
  ApiClient other(server);
  other.access_token = setup.other_token;
  std::vector<double> ms;
  auto started = Clock::now();
  for (int i = 0; i < kOtherPosts && Clock::now() - started < kCrossUserRunLimit; ++i) {
    auto start = Clock::now();
    if (other.post("/transcripts", {{"raw_text", "Market alışverişi " + std::to_string(i)}}).status == 201)
      ms.push_back(ms_since(start));
    std::this_thread::sleep_for(kOtherPostPause);
  }
  running = false;
  return summarize(ms);
}

// Connections that send nothing. A run ends before the server's 5 s idle
// timeout would close them.
std::vector<std::unique_ptr<RawConnection>> open_idle(int port, int count) {
  std::vector<std::unique_ptr<RawConnection>> open;
  for (int i = 0; i < count; ++i) open.push_back(std::make_unique<RawConnection>(port));
  return open;
}

Sample idle_run(const std::string& binary, int idle_count) {
  use_binary(binary);
  TempDir data;
  ServerProcess server(data.path());
  ApiClient user(server);
  user.sign_in({"ayse@kelvora.test", "google", false, ""});
  auto idle = open_idle(server.port(), idle_count);
  std::this_thread::sleep_for(200ms);
  std::vector<double> ms;
  std::mutex ms_mutex;
  std::vector<std::jthread> requests;
  auto started = Clock::now();
  for (auto due = started; due - started < kIdleRunTime; due += kIdleRequestInterval) {
    std::this_thread::sleep_until(due);
    requests.emplace_back([&, due] {
      ApiClient c(server);
      c.access_token = user.access_token;
      if (c.get("/users/me").status != 200) return;
      std::lock_guard lock(ms_mutex);
      ms.push_back(ms_since(due));
    });
  }
  requests.clear();  // joins
  return summarize(ms);
}

void print_case(const std::string& name, const std::vector<Sample>& runs) {
  std::vector<double> p99;
  for (const auto& r : runs) {
    std::cout << "  " << std::left << std::setw(40) << name << std::right << " p50 " << std::setw(8) << r.p50
              << "  p99 " << std::setw(8) << r.p99 << "  (" << r.count << " requests)\n";
    p99.push_back(r.p99);
  }
  std::sort(p99.begin(), p99.end());
  std::cout << "  " << std::left << std::setw(40) << name << std::right << " p99 over runs: min " << p99.front()
            << ", median " << p99[p99.size() / 2] << ", max " << p99.back() << " ms\n";
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  // Label and binary of each server measured; "" is this tree's.
  std::vector<std::pair<std::string, std::string>> servers;
  if (argc > 2) servers.emplace_back("other", argv[2]);
  servers.emplace_back("this", "");
  std::cout << std::fixed << std::setprecision(1);

  std::cout << "Cross-user: another user's post while one with " << kHeavyUser.categories << " categories of "
            << kHeavyUser.notes_per_category << " notes of " << kHeavyUser.note_bytes << " bytes posts from "
            << kHeavyClients << " clients (ms)\n";
  std::map<std::string, std::unique_ptr<CrossUserSetup>> setups;
  for (const auto& [label, binary] : servers) setups[label] = std::make_unique<CrossUserSetup>(binary);
  std::map<std::string, std::vector<Sample>> cross;
  for (int r = 0; r < runs; ++r) {
    for (const auto& [label, binary] : servers) cross[label].push_back(cross_user_run(binary, *setups[label]));
  }
  for (const auto& [label, binary] : servers) print_case(label + " server", cross[label]);

  std::cout << "\nIdle connections: a request on a new connection every " << kIdleRequestInterval.count() << " ms for "
            << std::chrono::duration_cast<std::chrono::seconds>(kIdleRunTime).count() << " s (ms)\n";
  for (int idle_count : kIdleCounts) {
    std::map<std::string, std::vector<Sample>> idle;
    for (int r = 0; r < runs; ++r) {
      for (const auto& [label, binary] : servers) idle[label].push_back(idle_run(binary, idle_count));
    }
    for (const auto& [label, binary] : servers) {
      print_case(label + " server, " + std::to_string(idle_count) + " idle", idle[label]);
    }
  }
  return 0;
}
