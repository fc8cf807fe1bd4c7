// Search and list latency of the reference service over 10,000 and 100,000
// notes of one user, measured over HTTP on loopback, the two sizes side by
// side in one run. Targets: p95 <= 10 ms at 100,000 notes, and at most twice
// the 10,000-note figure.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <kelvora/server/testing/api_client.h>
#include <kelvora/server/testing/seed.h>

#include "search_notes.h"

using namespace kelvora;
using namespace kelvora::testing;
using kelvora::bench::kRareWords;

namespace {

// With 400 sorted times the p99 is index 395, which leaves four slower ones above it.
constexpr int kSamples = 400;
// Order matters: main prints the first run in the 10k columns and the second in the 100k ones.
constexpr int kSizes[] = {10000, 100000};

void seed(const std::string& data_dir, int note_count) {
  file_user_with_texts(data_dir, "bench@kelvora.test", bench::search_note_texts(note_count));
}

struct Figures {
  double p50, p95, p99, max;
};

Figures figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  // Rounds the rank down, without interpolation: for 400 times, q = 0.95 gives 0.95 * 399 =
  // 379.05, so index 379. Needs at least one time.
  auto at = [&](double q) { return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))]; };
  return {at(0.50), at(0.95), at(0.99), ms.back()};
}

// Sends one request after another. The warm-up and the timed loop both count from 0, so callers
// can rotate queries or pages by the index and the warm-up touches the same first ones.
template <typename Request>
Figures measure(Request request) {
  for (int i = 0; i < kSamples / 8; ++i) request(i);  // warm the caches first
  std::vector<double> ms;
  for (int i = 0; i < kSamples; ++i) {
    auto start = std::chrono::steady_clock::now();
    Answer a = request(i);
    // The time is taken before the status check; a status other than 200 then ends the program, so
    // error answers never enter the figures.
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (a.status != 200) {
      std::cerr << "request answered " << a.status << '\n';
      std::exit(1);
    }
  }
  return figures(ms);
}

// One served database of `notes` notes and the cases measured on it.
std::map<std::string, Figures> run_size(int notes) {
  // Declared before the server, so it is destroyed after it and the folder outlives the process
  // using it.
  TempDir data;
  auto seeding = std::chrono::steady_clock::now();
  seed(data.path(), notes);
  std::cout << "seeded " << notes << " notes in "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - seeding).count() << " s\n";
  ServerProcess server(data.path());
  ApiClient client(server);
  // Has to match the address and provider that seed inserted, so that the requests run over that
  // user's notes.
  client.sign_in({"bench@kelvora.test", "google", false, ""});

  // Words in about half the notes each, as the old figures used; and words in 20 notes each.
  const std::vector<std::string> common = {"TOPLANTI",     "istanbul",          "IZMIR",    "ılık",
                                           "randevu cuma", "yok böyle bir şey", "Not 9999", "müşteri"};
  // Rotates through the queries by request index: of 400 timed requests, each of the eight common
  // queries gets 50.
  auto search = [&](const std::vector<std::string>& queries, const char* page) {
    return measure([&](int i) {
      return client.get("/transcripts", {{"q", queries[static_cast<std::size_t>(i) % queries.size()]}, {"page", page}});
    });
  };
  std::map<std::string, Figures> result;
  result["search rare word, page 1"] = search(kRareWords, "1");
  result["search rare word, page 2"] = search(kRareWords, "2");
  result["search common word, page 1"] = search(common, "1");
  result["search common word, page 5"] = search(common, "5");
  result["list page 1"] = measure([&](int) { return client.get("/transcripts", {{"page", "1"}}); });
  // Pages around the middle of the list: the same share of the list at both sizes.
  const int middle = notes / 10 / 2;
  // Cycles through 40 pages starting at middle - 20: pages 480 to 519 at 10,000 notes, 4,980 to
  // 5,019 at 100,000.
  result["list, pages around the middle"] = measure([&](int i) {
    return client.get("/transcripts", {{"page", std::to_string(middle - 20 + i % 40)}});
  });
  // Counts back from page notes / 10, so 10,000 notes give pages 1,000 down to 961.
  result["list, last pages"] = measure([&](int i) {
    return client.get("/transcripts", {{"page", std::to_string(notes / 10 - i % 40)}});
  });
  return result;
}

}  // namespace

int main() {
  std::ifstream loadavg("/proc/loadavg");
  std::string load;
  std::getline(loadavg, load);
  std::cout << kSamples << " requests per case, one client, loopback; load average " << load << "\n";
  std::vector<std::map<std::string, Figures>> runs;
  for (int notes : kSizes) runs.push_back(run_size(notes));

  std::cout << std::fixed << std::setprecision(2) << "\n"
            << std::left << std::setw(34) << "case" << std::right << std::setw(10) << "p50 10k" << std::setw(10)
            << "p95 10k" << std::setw(10) << "p50 100k" << std::setw(10) << "p95 100k" << std::setw(10) << "p99 100k"
            << std::setw(12) << "p95 ratio"
            << "\n";
  // Both runs fill the same case names, so at() finds each one; the map's ordering sorts the rows
  // by name.
  for (const auto& [name, small] : runs[0]) {
    const Figures& large = runs[1].at(name);
    std::cout << std::left << std::setw(34) << name << std::right << std::setw(10) << small.p50 << std::setw(10)
              << small.p95 << std::setw(10) << large.p50 << std::setw(10) << large.p95 << std::setw(10) << large.p99
              << std::setw(12) << large.p95 / small.p95 << "\n";
  }
  std::cout << "(milliseconds; target p95 <= 10 ms at 100k and ratio <= 2)\n";
  return 0;
}
