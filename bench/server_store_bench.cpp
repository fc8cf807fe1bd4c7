// The service on its two stores, taking turns in one run: the load mix of
// server_load_bench at its fixed offered load (500 requests/s) on SQLite with
// one process, on PostgreSQL with one process and with two behind the same
// clients (client n on process n % 2); then note search at 100,000 notes of
// one user on SQLite and on PostgreSQL, a rare word (20 notes) and a common
// one (about half the notes), p95 of 200 requests after a warm-up. Three
// runs of each case; min / median / max over them.
//
// Run it under server/tests/with-postgres.sh with KELVORA_PG_DURABLE=1, so
// that PostgreSQL syncs its commits as SQLite does (synchronous=FULL).
#include <algorithm>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <random>

#include <kelvora/server/testing/seed.h>
#include <kelvora/server/testing/test_database.h>

#include "load_mix.h"
#include "search_notes.h"

using namespace kelvora;
using namespace kelvora::bench;
using namespace kelvora::testing;

namespace {

constexpr int kRuns = 3;
constexpr int kNotes = 100000;
constexpr int kSamples = 200;

const std::vector<std::string> kCommonWords = {"TOPLANTI", "istanbul", "IZMIR", "ılık", "müşteri", "randevu"};

// The same notes for both stores, as server_bench makes them.
std::vector<std::string> note_texts() { return search_note_texts(kNotes); }

// The notes go straight into the database, the first user's (id 1, yuk0),
// while no server runs on it.
void seed(const TestDatabase& data, bool postgres, const std::vector<std::string>& texts) {
  if (postgres)
    file_texts(data, 1, texts);
  else
    file_texts(data.path(), 1, texts);
}

struct Triple {
  double min, median, max;
};

Triple over_runs(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2], values.back()};
}

void print(const std::string& name, const std::vector<double>& values, const char* unit) {
  Triple t = over_runs(values);
  std::cout << std::left << std::setw(44) << name << std::right << std::fixed << std::setprecision(2) << std::setw(9)
            << t.min << std::setw(9) << t.median << std::setw(9) << t.max << " " << unit << "\n";
}

// A served database per store with signed-in users.
struct Deployment {
  Deployment(bool two_processes, bool postgres_store) : postgres(postgres_store) {
    processes.push_back(std::make_unique<ServerProcess>(url()));
    if (two_processes) processes.push_back(std::make_unique<ServerProcess>(url()));
    for (int u = 0; u < 4; ++u) {
      users.emplace_back(*processes[0]);
      users.back().sign_in({"yuk" + std::to_string(u) + "@kelvora.test", "google", false, ""});
    }
  }
  std::string url() const { return postgres ? data.url() : "sqlite:" + data.path(); }
  std::vector<const ServerProcess*> servers() const {
    std::vector<const ServerProcess*> all;
    for (const auto& p : processes) all.push_back(p.get());
    return all;
  }
  bool postgres;
  TestDatabase data;
  std::vector<std::unique_ptr<ServerProcess>> processes;
  std::vector<ApiClient> users;
};

double search_p95(ApiClient& client, const std::vector<std::string>& words) {
  auto once = [&](int i) {
    return client.get("/transcripts", {{"q", words[static_cast<std::size_t>(i) % words.size()]}});
  };
  for (int i = 0; i < kSamples / 8; ++i) once(i);
  std::vector<double> ms;
  for (int i = 0; i < kSamples; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (once(i).status != 200) {
      std::cerr << "a search failed\n";
      std::exit(1);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return percentile(ms, 0.95);
}

}  // namespace

int main() {
  if (!on_postgres()) {
    std::cerr << "run under server/tests/with-postgres.sh (with KELVORA_PG_DURABLE=1)\n";
    return 2;
  }
  std::ifstream loadavg("/proc/loadavg");
  std::string load;
  std::getline(loadavg, load);
  std::cout << "load average " << load
            << "; PostgreSQL durable: " << (std::getenv("KELVORA_PG_DURABLE") ? std::getenv("KELVORA_PG_DURABLE") : "0")
            << "\n";

  // The offered load, the three deployments taking turns run by run.
  struct Case {
    const char* name;
    bool two;
    bool postgres;
  };
  const Case cases[] = {{"SQLite, 1 process", false, false},
                        {"PostgreSQL, 1 process", false, true},
                        {"PostgreSQL, 2 processes", true, true}};
  std::map<std::string, std::vector<double>> p50, p99, refused;
  {
    std::vector<std::unique_ptr<Deployment>> deployments;
    for (const auto& c : cases) deployments.push_back(std::make_unique<Deployment>(c.two, c.postgres));
    for (int run = 0; run < kRuns; ++run) {
      for (std::size_t i = 0; i < deployments.size(); ++i) {
        Run r = run_load(deployments[i]->servers(), deployments[i]->users, Pace::kEveryInterval);
        p50[cases[i].name].push_back(r.p50);
        p99[cases[i].name].push_back(r.p99);
        refused[cases[i].name].push_back(r.refused);
      }
    }
  }
  std::cout << "\nOffered load " << kClients * 1000 / kSendInterval.count() << " requests/s, " << kClients
            << " clients, " << kRunTime.count() << " s a run, " << kRuns << " runs\n"
            << std::left << std::setw(44) << "case" << std::right << std::setw(9) << "min" << std::setw(9) << "median"
            << std::setw(9) << "max\n";
  for (const auto& c : cases) {
    print(std::string(c.name) + ": p50", p50[c.name], "ms");
    print(std::string(c.name) + ": p99", p99[c.name], "ms");
    print(std::string(c.name) + ": refused", refused[c.name], "requests");
  }

  // Search at 100,000 notes.
  const auto texts = note_texts();
  std::map<std::string, std::vector<double>> search;
  {
    Deployment sqlite(false, false);
    Deployment postgres(false, true);
    for (Deployment* d : {&sqlite, &postgres}) {
      d->processes.clear();
      seed(d->data, d->postgres, texts);
      d->processes.push_back(std::make_unique<ServerProcess>(d->url()));
      d->users.clear();
      d->users.emplace_back(*d->processes[0]);
      d->users.front().sign_in({"yuk0@kelvora.test", "google", false, ""});
    }
    for (int run = 0; run < kRuns; ++run) {
      for (Deployment* d : {&sqlite, &postgres}) {
        const std::string store = d->postgres ? "PostgreSQL" : "SQLite";
        search[store + ": rare word p95"].push_back(search_p95(d->users.front(), kRareWords));
        search[store + ": common word p95"].push_back(search_p95(d->users.front(), kCommonWords));
      }
    }
  }
  std::cout << "\nSearch at " << kNotes << " notes of one user, " << kSamples << " requests a case, " << kRuns
            << " runs\n";
  for (const auto& [name, values] : search) print(name, values, "ms");
  return 0;
}
