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
// each case, with its peak during the fixed load, and last after 64
// concurrent searches over one user's 20 MB of notes: memory-mapped database
// connections would count the file once each.
//
// Then two hostile cases, three runs each, with a normal request (GET
// /api/users/me on a new connection) every 20 ms beside them: 300 connections
// that each send a head announcing a body of 1,000,000 bytes and then nothing,
// and 768 connections that each post 1 MiB of nested arrays to the open
// /api/auth/refresh at once. Printed: the normal requests' p50 and max, and
// for the second the server's peak resident memory and its memory 5 s later.
//
// Given server binaries as arguments (an older build, say), it runs every
// case on each in turn, the same run of the same machine, each on a fresh
// data folder; without arguments, this tree's server alone. --cases=LIST
// (of load, hostile, search; all by default) picks the parts to run: the
// hostile part takes an old server to about 19 GiB.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <mutex>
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
constexpr int kSlowBodies = 300;
constexpr int kNestedBodies = 768;
constexpr std::size_t kNestedBytes = 1 << 20;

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

// The server's resident memory, sampled every 20 ms until destroyed; the
// highest seen.
class PeakMemory {
 public:
  explicit PeakMemory(const ServerProcess& server) {
    thread_ = std::jthread([this, &server](std::stop_token stop) {
      while (!stop.stop_requested()) {
        peak_kib = std::max<long>(peak_kib, server.memory().rss_kib);
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  std::atomic<long> peak_kib{0};

 private:
  std::jthread thread_;
};

// GET /api/users/me on a new connection every 20 ms until destroyed; the
// times in ms, a request with no answer within 10 s counted as 10 s.
class Probe {
 public:
  Probe(int port, const std::string& token) {
    thread_ = std::jthread([this, port, token](std::stop_token stop) {
      const std::string request =
          "GET /api/users/me HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\n\r\n";
      while (!stop.stop_requested()) {
        auto began = std::chrono::steady_clock::now();
        RawConnection c(port);
        c.send(request);
        std::string answer = c.read_answer(10s);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
        {
          std::lock_guard lock(mutex_);
          times_.push_back(ms);
        }
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  std::vector<double> stop() {
    thread_.request_stop();
    thread_.join();
    return times_;
  }

 private:
  std::mutex mutex_;
  std::vector<double> times_;
  std::jthread thread_;
};

struct Hostile {
  double p50, max;
  long peak_mib = 0, after_mib = 0;
};

// 300 heads that announce a body of 1,000,000 bytes, then nothing, for 3 s.
Hostile beside_slow_bodies(const ServerProcess& server, const std::string& token) {
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < kSlowBodies; ++i) {
    slow.push_back(std::make_unique<RawConnection>(server.port()));
    slow.back()->send("POST /api/auth/refresh HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n{");
  }
  Probe probe(server.port(), token);
  std::this_thread::sleep_for(3s);
  auto times = probe.stop();
  return {percentile(times, 0.5), percentile(times, 1.0)};
}

// 768 connections post 1 MiB of nested arrays each, all at once, from 32
// threads; the normal requests run beside them until every answer is in.
Hostile beside_nested_bodies(const ServerProcess& server, const std::string& token) {
  constexpr int kThreads = 32;
  const std::string head =
      "POST /api/auth/refresh HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(kNestedBytes) + "\r\n\r\n";
  const std::string body(kNestedBytes, '[');
  Hostile result{};
  {
    PeakMemory peak(server);
    Probe probe(server.port(), token);
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
      senders.emplace_back([&] {
        std::vector<std::unique_ptr<RawConnection>> mine;
        for (int i = 0; i < kNestedBodies / kThreads; ++i) {
          mine.push_back(std::make_unique<RawConnection>(server.port()));
          mine.back()->send(head);
        }
        // A slice of every body in turn, so they are all in flight at once.
        constexpr std::size_t kSlice = 65536;
        for (std::size_t at = 0; at < body.size(); at += kSlice) {
          for (auto& c : mine) c->send(std::string_view(body).substr(at, kSlice));
        }
        for (auto& c : mine) c->read_answer(30s);
      });
    }
    for (auto& s : senders) s.join();
    auto times = probe.stop();
    result.p50 = percentile(times, 0.5);
    result.max = percentile(times, 1.0);
    result.peak_mib = peak.peak_kib / 1024;
  }
  std::this_thread::sleep_for(5s);
  result.after_mib = server.memory().rss_kib / 1024;
  return result;
}

void print_hostile(const std::string& name, const std::vector<Hostile>& runs, bool memory) {
  std::vector<double> p50, max, peak, after;
  for (const auto& r : runs) {
    std::cout << std::left << std::setw(44) << name << std::right << std::setw(9) << r.p50 << std::setw(9) << r.max;
    if (memory) std::cout << std::setw(10) << r.peak_mib << std::setw(10) << r.after_mib;
    std::cout << "\n";
    p50.push_back(r.p50);
    max.push_back(r.max);
  }
  std::sort(p50.begin(), p50.end());
  std::sort(max.begin(), max.end());
  std::cout << std::left << std::setw(44) << name << " normal request p50 min/median/max " << p50.front() << " / "
            << p50[p50.size() / 2] << " / " << p50.back() << " ms, max " << max.front() << " / " << max[max.size() / 2]
            << " / " << max.back() << " ms\n";
}

// Which server binary the next ServerProcess starts; empty: this tree's.
void use_binary(const std::string& binary) {
  if (binary.empty())
    unsetenv("KELVORA_SERVER_BIN");
  else
    setenv("KELVORA_SERVER_BIN", binary.c_str(), 1);
}

// One server on a fresh data folder with four signed-in load users.
struct Subject {
  explicit Subject(const std::string& binary) : name(binary.empty() ? "this tree" : binary) {
    use_binary(binary);
    server = std::make_unique<ServerProcess>(data.path());
    for (int u = 0; u < 4; ++u) {
      users.emplace_back(*server);
      users.back().sign_in({"yuk" + std::to_string(u) + "@kelvora.test", "google", false, ""});
    }
  }
  std::string name;
  TempDir data;
  std::unique_ptr<ServerProcess> server;
  std::vector<ApiClient> users;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> binaries;
  std::string cases = "load,hostile,search";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.starts_with("--cases="))
      cases = arg.substr(8);
    else
      binaries.push_back(arg);
  }
  auto wanted = [&cases](const char* part) { return cases.find(part) != std::string::npos; };
  if (binaries.empty()) binaries.push_back("");
  std::vector<std::unique_ptr<Subject>> subjects;
  for (const auto& binary : binaries) subjects.push_back(std::make_unique<Subject>(binary));

  std::ifstream loadavg("/proc/loadavg");
  std::string load;
  std::getline(loadavg, load);
  std::cout << kClients << " clients, new connection per request, " << kRunTime.count() << " s per run; load average "
            << load << "\n";
  for (std::size_t b = 0; b < subjects.size(); ++b) std::cout << "server " << b << ": " << subjects[b]->name << "\n";
  auto header = [] {
    std::cout << std::fixed << std::setprecision(1) << std::left << std::setw(26) << "case" << std::right
              << std::setw(10) << "req/s" << std::setw(9) << "refused" << std::setw(9) << "p50" << std::setw(9) << "p95"
              << std::setw(9) << "p99" << std::setw(10) << "max ms" << std::setw(11) << "reads p99" << std::setw(11)
              << "writes p99"
              << "\n";
  };
  // Alternating runs, the servers taking turns within each, so a change in
  // the machine's load touches every case and server alike.
  auto both_cases = [&](Pace pace, int count) {
    std::vector<std::vector<Run>> alone(subjects.size()), with_slow(subjects.size());
    std::vector<long> peak(subjects.size(), 0);
    for (int r = 0; r < count; ++r) {
      for (std::size_t b = 0; b < subjects.size(); ++b) {
        Subject& s = *subjects[b];
        PeakMemory memory(*s.server);
        alone[b].push_back(run_load({s.server.get()}, s.users, pace));
        Tricklers slow(s.server->port(), kSlowConnections);
        std::this_thread::sleep_for(500ms);
        with_slow[b].push_back(run_load({s.server.get()}, s.users, pace));
        peak[b] = std::max<long>(peak[b], memory.peak_kib);
      }
    }
    for (std::size_t b = 0; b < subjects.size(); ++b) {
      std::cout << "server " << b << "\n";
      print("alone", alone[b]);
      print("with 40 slow connections", with_slow[b]);
      std::cout << "server memory peak during these: RSS " << peak[b] / 1024 << " MiB\n";
      print_memory("after these", *subjects[b]->server);
    }
  };
  std::cout << "\nOffered load: each client sends every " << kSendInterval.count() << " ms ("
            << kClients * 1000 / kSendInterval.count() << " requests/s); targets p99 <= 25 ms alone, <= 50 ms with "
            << kSlowConnections << " slow connections, none refused\n";
  if (wanted("load")) {
    header();
    both_cases(Pace::kEveryInterval, kRuns);
    std::cout << "\nCapacity: clients send back to back (saturation; latencies are queueing, no target)\n";
    header();
    both_cases(Pace::kBackToBack, 1);
  }

  if (wanted("hostile")) {
    std::cout << "\nA normal request beside hostile clients (ms; memory in MiB)\n"
              << std::left << std::setw(44) << "case" << std::right << std::setw(9) << "p50" << std::setw(9) << "max"
              << std::setw(10) << "peak RSS" << std::setw(10) << "RSS +5 s"
              << "\n";
    std::vector<std::vector<Hostile>> slow_bodies(subjects.size()), nested(subjects.size());
    for (int r = 0; r < kRuns; ++r) {
      for (std::size_t b = 0; b < subjects.size(); ++b) {
        const Subject& s = *subjects[b];
        slow_bodies[b].push_back(beside_slow_bodies(*s.server, s.users.front().access_token));
        nested[b].push_back(beside_nested_bodies(*s.server, s.users.front().access_token));
      }
    }
    for (std::size_t b = 0; b < subjects.size(); ++b) {
      print_hostile("server " + std::to_string(b) + ", beside 300 slow bodies", slow_bodies[b], false);
      print_hostile("server " + std::to_string(b) + ", beside 768 nested 1 MiB bodies", nested[b], true);
    }
  }

  if (wanted("search")) {
    for (auto& s : subjects) {
      std::cout << "\nserver " << s->name;
      concurrent_searches(*s->server);
    }
  }
  return 0;
}
