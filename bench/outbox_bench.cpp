// What keeping a finished note on disk costs: the time from "Hayır, bitir" to
// the note being in the outbox (the native store's add, its fsync included),
// and the outbox's cost on the path to the reference service (a post alone
// against add + post with the note's key + remove), taking turns in one run.
//   outbox_bench [RUNS] [FOLDER]
// FOLDER (default: outbox-bench beside the program) should be on the disk the
// user's data folder is on: /tmp is often memory, where a sync costs nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <kelvora/outbox/outbox_store.h>
#include <kelvora/server/testing/api_client.h>
#include <kelvora/server/testing/server_process.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Spread {
  std::vector<double> ms;
  double at(double fraction) const {
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? 0 : sorted[static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1))];
  }
};

void print(const char* label, const Spread& s) {
  std::printf("  %-44s %8.2f / %8.2f / %8.2f ms\n", label, s.at(0), s.at(0.5), s.at(1));
}

template <typename Fn>
double timed(Fn&& fn) {
  const auto start = Clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::path(argv[0]).parent_path() / "outbox-bench";
  fs::remove_all(folder);
  auto opened = kelvora::shell::OutboxStore::open(folder / "outbox.sqlite3");
  if (!opened) {
    std::fprintf(stderr, "outbox_bench: %s\n", opened.error().message.c_str());
    return 1;
  }
  auto& store = opened->store;
  const std::string text = "Yarın saat onda ekip toplantısı var. Raporu hazırlamam lazım.";
  const std::string account = "id:1";

  kelvora::testing::TempDir data;
  kelvora::testing::ServerProcess server(data.path());
  kelvora::testing::ApiClient client(server);
  client.sign_in({.email = "bench@kelvora.test", .provider = "google", .calendar = false, .plan = ""});
  auto post = [&](const std::string& key) {
    httplib::Headers headers{{"Authorization", "Bearer " + client.access_token}, {"Content-Type", "application/json"}};
    if (!key.empty()) headers.emplace("Idempotency-Key", key);
    auto answer = client.raw("POST", "/api/transcripts", headers,
                             kelvora::testing::json{{"raw_text", text}, {"source", "web"}}.dump());
    if (answer.status != 201) std::fprintf(stderr, "outbox_bench: post answered %d\n", answer.status);
  };

  Spread kept, kept_with_draft, direct, through_outbox;
  for (int i = 0; i < runs; ++i) {
    // "Hayır, bitir" to in the outbox: the add the page waits for.
    (void)store.set_draft(account, text);
    kept_with_draft.ms.push_back(timed([&] { (void)store.add(account, text, true); }));
    kept.ms.push_back(timed([&] { (void)store.add(account, text, false); }));
    // The path to the service, taking turns.
    direct.ms.push_back(timed([&] { post(""); }));
    through_outbox.ms.push_back(timed([&] {
      auto note = store.add(account, text, true);
      post(note ? note->key : "");
      if (note) (void)store.remove(account, note->id);
    }));
  }
  std::printf("outbox, %d runs, in %s                       min   median      max\n", runs, folder.c_str());
  print("note into the outbox (add, synced)", kept);
  print("note into the outbox, taking its draft", kept_with_draft);
  print("post to the service alone", direct);
  print("add + post with key + remove", through_outbox);
  std::printf("  outbox's cost on the path to the service (medians): %.2f ms\n",
              through_outbox.at(0.5) - direct.at(0.5));
  fs::remove_all(folder);
  return 0;
}
