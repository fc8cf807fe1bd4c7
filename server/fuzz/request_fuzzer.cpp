// Whole HTTP requests through the service as a connection would bring them:
// the request reader (Beast's parser and the service's limits and checks),
// pipelined requests, routing, bearer tokens, JSON bodies and each
// route's validation, on a real database. Seeds carry the token below.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "store/sqlite/sqlite.h"

#include "crypto.h"
#include "http/request_reader.h"
#include "http/router.h"
#include "http/service.h"
#include "options.h"
#include "store/sqlite/database.h"
#include "worker.h"

using namespace kelvora;

namespace {

constexpr const char* kToken = "fuzz-token";
// Notes the fuzzer creates are cleared now and then so the database stays small.
constexpr int kInputsBetweenCleanups = 2000;

struct Service {
  Service()
      : folder(make_folder()),
        store(store::sqlite::open_database(path())),
        worker(store, options.settings),
        db(path()) {
    db.exec(
        "INSERT INTO users (id, email, name, provider, calendar_connected, created_at)"
        " VALUES (1, 'fuzz@kelvora.test', 'Fuzz', 'google', 1, '2025-01-01T00:00:00Z')");
    db.prepare("INSERT INTO tokens (hash, user_id, kind, expires_at) VALUES (?, 1, 'access', 4102444800)")
        .with(sha256_hex(kToken))
        .run();
    http::install_service(router, store, worker, options);
  }

  std::string path() const { return (folder / "kelvora.sqlite3").string(); }

  static std::filesystem::path make_folder() {
    // Memory-backed when there is /dev/shm: every answered write is synced.
    std::string pattern =
        (std::filesystem::exists("/dev/shm") ? std::string("/dev/shm") : std::string("/tmp")) + "/kelvora-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }

  Options options;
  std::filesystem::path folder;
  store::Store store;
  Worker worker;
  // Beside the store's own connections, for the set-up and the clean-ups.
  store::sqlite::Connection db;
  http::Router router;
  int inputs = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Service service;
  std::string answer = http::serve_bytes(service.router, std::string_view(reinterpret_cast<const char*>(data), size));
  // Whatever came in, the answer is HTTP and never a server error (501 is
  // the refusal of an unknown method).
  if (!answer.empty()) {
    if (answer.rfind("HTTP/1.1 ", 0) != 0) std::abort();
    if (answer.compare(9, 1, "5") == 0 && answer.compare(9, 3, "501") != 0) std::abort();
  }
  if (++service.inputs % kInputsBetweenCleanups == 0) {
    // The runs of the list's paging go too: emptied behind the service's
    // back, ids start again under runs that have taken their 1,000, and a new
    // note landing on such a run's first id fails the runs' key (500). The
    // count the store keeps goes back to none with them.
    service.db.exec(
        "DELETE FROM transcripts; DELETE FROM transcript_runs; DELETE FROM calendar_events; DELETE FROM categories;"
        " DELETE FROM ai_usage; UPDATE users SET transcript_count = 0;");
  }
  return 0;
}
