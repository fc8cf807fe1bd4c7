// The reference service's load mix: 50 clients of mixed reads and writes
// (create, list, search, detail, tasks, brief, settings, me), each request on
// a new connection, for a fixed time. At a fixed offered load each client
// sends one request every 100 ms (500 requests/s in all), and a request's
// time runs from when it was due, so a stall that delays the next sends
// counts against every request it delays.
#pragma once

#include <chrono>
#include <vector>

#include <kelvora/server/testing/api_client.h>
#include <kelvora/server/testing/server_process.h>

namespace kelvora::bench {

using namespace std::chrono_literals;

inline constexpr int kClients = 50;
inline constexpr auto kRunTime = 8s;
inline constexpr auto kSendInterval = 100ms;  // per client: 500 requests/s offered in all

struct Run {
  double requests_per_second;
  int refused;
  double p50, p95, p99, max;
  double write_p99, read_p99;  // the writes wait for the disk, the reads do not
};

double percentile(std::vector<double> ms, double q);

enum class Pace { kEveryInterval, kBackToBack };

// One run; client n sends to servers[n % servers.size()] as users[n % users.size()].
Run run_load(const std::vector<const testing::ServerProcess*>& servers, const std::vector<testing::ApiClient>& users,
             Pace pace);

}  // namespace kelvora::bench
