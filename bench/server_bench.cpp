// Search and list latency of the reference service over 10,000 notes of one
// user, measured over HTTP on loopback. Target: search p95 <= 20 ms.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "clock.h"
#include "schema.h"
#include "sqlite.h"
#include "support/api_client.h"
#include "transcripts.h"

using namespace kelvora;
using namespace kelvora::testing;

namespace {

constexpr int note_count = 10000;
constexpr int samples = 400;

const std::vector<std::string> vocabulary = {
    "toplantı", "müşteri",  "sunum",   "fatura", "İstanbul", "Izmir",   "alışveriş", "ekmek",  "süt",
    "rapor",    "proje",    "yarın",   "saat",   "doktor",   "randevu", "ödeme",     "banka",  "ılık",
    "kitap",    "ders",     "sınav",   "tatil",  "uçak",     "otel",    "araba",     "servis", "bakım",
    "annemi",   "aramalıyım", "lazım", "gerek",  "unutma",   "hafta",   "pazartesi", "cuma",   "akşam"};

void seed(const std::string& data_dir) {
  db::Database db((std::filesystem::path(data_dir) / "kelvora.sqlite3").string());
  db::migrate(db);
  db::Transaction tx(db);
  std::string now = utc_stamp(unix_now());
  db.prepare("INSERT INTO users (email, name, provider, created_at) VALUES ('bench@kelvora.test', 'Bench', 'google', ?)")
      .with(now)
      .run();
  std::int64_t user = db.last_insert_id();
  std::mt19937 random(42);
  std::uniform_int_distribution<std::size_t> pick(0, vocabulary.size() - 1);
  for (int i = 0; i < note_count; ++i) {
    std::string text = "Not " + std::to_string(i) + ":";
    for (int w = 0; w < 25; ++w) text += " " + vocabulary[pick(random)];
    text += ".";
    insert_transcript(db, user, text, "web", std::nullopt, now);
  }
  tx.commit();
}

struct Figures {
  double p50, p95, p99, max;
};

Figures figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))]; };
  return {at(0.50), at(0.95), at(0.99), ms.back()};
}

template <typename Request>
Figures measure(Request request) {
  for (int i = 0; i < samples / 8; ++i) request(i);  // warm the caches first
  std::vector<double> ms;
  for (int i = 0; i < samples; ++i) {
    auto start = std::chrono::steady_clock::now();
    Answer a = request(i);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (a.status != 200) {
      std::cerr << "request answered " << a.status << '\n';
      std::exit(1);
    }
  }
  return figures(ms);
}

void print(const char* name, const Figures& f) {
  std::cout << name << ": p50 " << f.p50 << " ms, p95 " << f.p95 << " ms, p99 " << f.p99 << " ms, max " << f.max
            << " ms\n";
}

}  // namespace

int main() {
  TempDir data;
  auto seeding = std::chrono::steady_clock::now();
  seed(data.path());
  std::cout << "seeded " << note_count << " notes in "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - seeding).count() << " s\n";

  ServerProcess server(data.path());
  ApiClient client(server);
  client.sign_in({"bench@kelvora.test", "google", false, ""});

  const std::vector<std::string> queries = {"TOPLANTI", "istanbul", "IZMIR", "ılık", "randevu cuma",
                                            "yok böyle bir şey", "Not 9999", "müşteri"};
  std::ifstream loadavg("/proc/loadavg");
  std::string load;
  std::getline(loadavg, load);
  std::cout << samples << " requests each, one client, loopback; load average " << load << "\n";
  print("search (q, page 1)", measure([&](int i) {
          return client.get("/transcripts", {{"q", queries[static_cast<std::size_t>(i) % queries.size()]}, {"page", "1"}});
        }));
  print("search (q, page 5)", measure([&](int i) {
          return client.get("/transcripts", {{"q", queries[static_cast<std::size_t>(i) % queries.size()]}, {"page", "5"}});
        }));
  print("list page 1", measure([&](int) { return client.get("/transcripts", {{"page", "1"}}); }));
  print("list, spread pages", measure([&](int i) {
          return client.get("/transcripts", {{"page", std::to_string(1 + (i * 37) % (note_count / 10))}});
        }));
  return 0;
}
