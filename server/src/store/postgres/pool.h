// Pooled connections to one PostgreSQL database, and the retry rule for a
// connection that broke: a read is tried once more on a fresh connection; a
// write is too when the break showed before its transaction began, and is
// otherwise reported as unavailable, since it may or may not have committed.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pg.h"
#include "store/lease.h"

namespace kelvora::store::postgres {

class Pool {
 public:
  // At most `most` connections at once: a burst of requests waits for one
  // rather than opening more than the database server takes from all the
  // service's processes together.
  explicit Pool(std::string conninfo, int most = kConnections) : conninfo_(std::move(conninfo)), most_(most) {}
  static constexpr int kConnections = 24;

  using Lease = store::Lease<Pool, Connection>;
  Lease acquire();
  // A broken connection is dropped; the next call makes a new one.
  void give_back(std::unique_ptr<Connection> conn);

  // Runs `work` on a connection; store::Unavailable when the database cannot
  // be reached.
  template <typename Work>
  auto read(Work&& work) {
    return attempt([&](Connection& conn) { return work(conn); }, true);
  }
  // Runs `work` in a transaction it commits itself. A transaction that lost
  // a deadlock to another (an account deletion against a write of the same
  // user, say) was rolled back whole and runs again.
  template <typename Work>
  auto write(Work&& work) {
    for (int round = 1;; ++round) {
      try {
        return attempt(
            [&](Connection& conn) {
              Transaction tx(conn);
              began_ = true;
              return work(conn, tx);
            },
            false);
      } catch (const Conflict&) {
        if (round == kConflictRounds) throw;
      }
    }
  }

 private:
  template <typename Work>
  auto attempt(Work&& work, bool retry_always) -> decltype(work(std::declval<Connection&>())) {
    for (int round = 0;; ++round) {
      began_ = false;
      try {
        auto conn = acquire();
        return work(*conn);
      } catch (const Lost& lost) {
        if (round > 0 || !(retry_always || !began_)) unavailable(lost);
        // What broke one connection (the database restarted, the connections
        // were ended) has most likely broken the idle ones too: the second
        // try is on a new connection, not on another of those.
        drop_idle();
      }
    }
  }
  [[noreturn]] static void unavailable(const Lost& lost);
  void drop_idle();

  static constexpr int kConflictRounds = 5;

  std::string conninfo_;
  const int most_;
  std::mutex mutex_;
  std::condition_variable freed_;
  int open_ = 0;  // leased and idle
  std::vector<std::unique_ptr<Connection>> idle_;
  static thread_local bool began_;
};

}  // namespace kelvora::store::postgres
