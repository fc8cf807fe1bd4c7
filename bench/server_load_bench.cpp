// The reference service under load on loopback: 50 clients of mixed reads and
// writes, each request on a new connection, for a fixed time; once alone and
// once with 40 connections that trickle a header line every 2 s the whole time
// (re-opened when the server closes them). Prints throughput, refused
// requests and p50/p95/p99 of whole requests, connection set-up included.
//
// Latency is taken at a fixed offered load: each client sends one request
// every 100 ms (500 requests/s in all), and a request's time runs from when it
// was due, so a stall that delays the next sends counts against every request
// it delays. Three runs of each case. Targets: p99 <= 25 ms alone, <= 50 ms
// with the slow connections, no request refused.
//
// Then one run of each with the clients sending back to back, which finds the
// service's capacity on this machine; its latencies are queueing at
// saturation (50 requests always waiting) and carry no target.
//
// The server's resident memory (all, anonymous, file-backed) is printed after
// each case, and last after 64 concurrent searches over one user's 20 MB of
// notes: memory-mapped database connections would count the file once each.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <kelvora/server/testing/api_client.h>
#include <kelvora/server/testing/raw_connection.h>

#include "load_mix.h"

using namespace kelvora::testing;
using namespace std::chrono_literals;
using namespace kelvora::bench;

namespace {

constexpr int kSlowConnections = 40;
constexpr int kRuns = 3;

// Keeps `count` connections open that send a request head one line every two seconds.
class Tricklers {
 public:
  Tricklers(int port, int count) {
    thread_ = std::jthread([this, port, count](std::stop_token stop) {
      std::vector<std::unique_ptr<RawConnection>> open;
      for (int line = 0; !stop.stop_requested(); ++line) {
        for (auto& c : open) {
          if (!c->send("X-Slow-" + std::to_string(line) + ": 1\r\n")) c.reset();
        }
        std::erase(open, nullptr);
        while (static_cast<int>(open.size()) < count) {
          open.push_back(std::make_unique<RawConnection>(port));
          open.back()->send("GET /api/users/me HTTP/1.1\r\nHost: x\r\n");
          ++opened;
        }
        for (int i = 0; i < 20 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(100ms);
      }
    });
  }
  std::atomic<int> opened{0};

 private:
  std::jthread thread_;
};

void print(const char* name, const std::vector<Run>& results) {
  for (const auto& r : results) {
    std::cout << std::left << std::setw(26) << name << std::right << std::setw(10) << r.requests_per_second
              << std::setw(9) << r.refused << std::setw(9) << r.p50 << std::setw(9) << r.p95 << std::setw(9) << r.p99
              << std::setw(10) << r.max << std::setw(11) << r.read_p99 << std::setw(11) << r.write_p99 << "\n";
  }
  std::vector<double> p99;
  for (const auto& r : results) p99.push_back(r.p99);
  std::sort(p99.begin(), p99.end());
  std::cout << std::left << std::setw(26) << name << " p99 over runs: min " << p99.front() << ", median "
            << p99[p99.size() / 2] << ", max " << p99.back() << " ms\n";
}

void print_memory(const char* when, const ServerProcess& server) {
  ResidentMemory m = server.memory();
  std::cout << "server memory " << when << ": RSS " << m.rss_kib / 1024 << " MiB, anonymous " << m.anonymous_kib / 1024
            << " MiB, file-backed " << m.file_kib / 1024 << " MiB\n";
}

// One user with 20 MB of notes, then 64 clients searching them at once.
void concurrent_searches(const ServerProcess& server) {
  constexpr int kNotes = 420;
  constexpr int kSearchers = 64;
  ApiClient owner(server);
  owner.sign_in({"arama@kelvora.test", "google", false, ""});
  std::string filler;
  while (filler.size() < 48000) filler += "kelime " + std::to_string(filler.size()) + " ";
  for (int i = 0; i < kNotes; ++i) owner.post("/transcripts", {{"raw_text", filler + std::to_string(i)}});
  std::vector<std::thread> searchers;
  auto started = std::chrono::steady_clock::now();
  for (int n = 0; n < kSearchers; ++n) {
    searchers.emplace_back([&] {
      ApiClient c(server);
      c.access_token = owner.access_token;
      for (int i = 0; i < 4; ++i) c.get("/transcripts", {{"q", "ke"}});
    });
  }
  for (auto& t : searchers) t.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << "\n"
            << kSearchers << " clients x 4 searches over " << kNotes << " notes of 48 KB: " << seconds << " s\n";
  print_memory("after them", server);
}

}  // namespace

int main() {
  TempDir data;
  ServerProcess server(data.path());
  std::vector<ApiClient> users;
  for (int u = 0; u < 4; ++u) {
    users.emplace_back(server);
    users.back().sign_in({"yuk" + std::to_string(u) + "@kelvora.test", "google", false, ""});
  }
  std::ifstream loadavg("/proc/loadavg");
  std::string load;
  std::getline(loadavg, load);
  std::cout << kClients << " clients, new connection per request, " << kRunTime.count() << " s per run; load average "
            << load << "\n";
  auto header = [] {
    std::cout << std::fixed << std::setprecision(1) << std::left << std::setw(26) << "case" << std::right
              << std::setw(10) << "req/s" << std::setw(9) << "refused" << std::setw(9) << "p50" << std::setw(9) << "p95"
              << std::setw(9) << "p99" << std::setw(10) << "max ms" << std::setw(11) << "reads p99" << std::setw(11)
              << "writes p99"
              << "\n";
  };
  // Alternating runs, so a change in the machine's load touches both cases alike.
  auto both_cases = [&](Pace pace, int count) {
    std::vector<Run> alone, with_slow;
    int slow_opened = 0;
    for (int r = 0; r < count; ++r) {
      alone.push_back(run_load({&server}, users, pace));
      Tricklers slow(server.port(), kSlowConnections);
      std::this_thread::sleep_for(500ms);
      with_slow.push_back(run_load({&server}, users, pace));
      slow_opened += slow.opened;
    }
    print("alone", alone);
    print("with 40 slow connections", with_slow);
    print_memory("after these", server);
    std::cout << "slow connections opened: " << slow_opened << " (re-opened after the server closed them)\n";
  };
  std::cout << "\nOffered load: each client sends every " << kSendInterval.count() << " ms ("
            << kClients * 1000 / kSendInterval.count() << " requests/s); targets p99 <= 25 ms alone, <= 50 ms with "
            << kSlowConnections << " slow connections, none refused\n";
  header();
  both_cases(Pace::kEveryInterval, kRuns);
  std::cout << "\nCapacity: clients send back to back (saturation; latencies are queueing, no target)\n";
  header();
  both_cases(Pace::kBackToBack, 1);
  concurrent_searches(server);
  return 0;
}
