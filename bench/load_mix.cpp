/*
 * Drives the given servers with a fixed set of client threads and reduces their latencies to one
 * Run. Each thread steps through an eight-way request mix until a shared flag clears, filing times
 * in its own read or write list. The lists are merged only after the threads have joined, and
 * percentile then picks the figures from them.
 */
#include "load_mix.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

namespace kelvora::bench {

using namespace kelvora::testing;

double percentile(std::vector<double> ms, double q) {
  if (ms.empty()) return 0;
  std::sort(ms.begin(), ms.end());
  return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))];
}

// Both lists must be non-empty, as their sizes are divisors below.
Run run_load(const std::vector<const ServerProcess*>& servers, const std::vector<ApiClient>& users, Pace pace) {
  std::atomic<bool> running{true};
  std::atomic<int> refused{0};
  // One slot per client, sized before the threads start, so they append without a lock.
  std::vector<std::vector<double>> times(kClients);
  std::vector<std::vector<double>> write_times(kClients);
  std::vector<std::thread> threads;
  auto started = std::chrono::steady_clock::now();
  for (int n = 0; n < kClients; ++n) {
    threads.emplace_back([&, n] {
      ApiClient c(*servers[static_cast<std::size_t>(n) % servers.size()]);
      c.access_token = users[static_cast<std::size_t>(n) % users.size()].access_token;
      std::int64_t last_id = 0;
      // Clients start spread over one interval so their sends do not bunch.
      auto due = started + kSendInterval * n / kClients;
      for (int i = 0; running; ++i) {
        if (pace == Pace::kEveryInterval) {
          std::this_thread::sleep_until(due);
        } else {
          due = std::chrono::steady_clock::now();
        }
        auto start = due;
        // Steps from the due time, not from now: after a 250 ms answer the next two sends are
        // overdue and go out without sleeping.
        due += kSendInterval;
        Answer a;
        // Adding n staggers the mix: at i = 0 client 0 creates while client 1 lists.
        switch ((i + n) % 8) {
          case 0:
            a = c.post("/transcripts", {{"raw_text", "Yük notu " + std::to_string(i) + " yarın toplantı lazım"}});
            if (a.status == 201) last_id = a.body["transcript"]["id"];
            break;
          case 1:
            a = c.get("/transcripts", {{"page", "1"}});
            break;
          case 2:
            a = c.get("/transcripts", {{"q", "TOPLANTI"}, {"page", "1"}});
            break;
          case 3:
            // Client 3 arrives here first, before it has created anything, hence the fallback.
            a = last_id ? c.get("/transcripts/" + std::to_string(last_id)) : c.get("/users/me");
            break;
          case 4:
            a = c.get("/tasks", {{"status", "pending"}});
            break;
          case 5:
            a = c.get("/brief/today");
            break;
          case 6:
            a = c.patch("/users/me/brief-settings", {{"continuous_listening_enabled", i % 2 == 0}});
            break;
          default:
            a = c.get("/users/me");
            break;
        }
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        bool write = (i + n) % 8 == 0 || (i + n) % 8 == 6;
        (write ? write_times : times)[static_cast<std::size_t>(n)].push_back(ms);
        // A refused request still has its time recorded and counts towards the rate.
        if (a.status < 200 || a.status > 299) ++refused;
      }
    });
  }
  std::this_thread::sleep_for(kRunTime);
  // Clients check this only between requests, so the elapsed time is read after the joins to cover
  // the last answers.
  running = false;
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::vector<double> reads, writes;
  for (auto& t : times) reads.insert(reads.end(), t.begin(), t.end());
  for (auto& t : write_times) writes.insert(writes.end(), t.begin(), t.end());
  std::vector<double> all = reads;
  all.insert(all.end(), writes.begin(), writes.end());
  return {static_cast<double>(all.size()) / seconds,
          refused.load(),
          percentile(all, 0.5),
          percentile(all, 0.95),
          percentile(all, 0.99),
          percentile(all, 1.0),
          percentile(writes, 0.99),
          percentile(reads, 0.99)};
}

}  // namespace kelvora::bench
