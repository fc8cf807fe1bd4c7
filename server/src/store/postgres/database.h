// The store's database layer over PostgreSQL: one database that several
// service processes share.
#pragma once

#include <string>

#include "pool.h"
#include "store/database.h"

namespace kelvora::store::postgres {

class Database final : public store::Database {
 public:
  // Connects to the database (a libpq connection string or URL) and migrates it.
  explicit Database(std::string conninfo);

  // The transcript is taken together with its user's row, FOR UPDATE SKIP
  // LOCKED, and the lock held while it is analysed and its findings written.
  // A worker never waits for a lock, so it cannot hold one that a deletion
  // of the account waits for while waiting for one that deletion holds; the
  // user's row also makes one worker at a time count the user's quota. A
  // worker that dies drops its connection, and with it the lock: the
  // transcript waits for the next one.
  std::optional<std::int64_t> take_job(const Analyse& analyse, const Finish& finish) override;

 protected:
  // Pooled connections; a lost one is retried and a lost deadlock run again (pool.h).
  void run_read(const Body& body) override;
  void run_write(const Body& body) override;

 private:
  Pool pool_;
};

}  // namespace kelvora::store::postgres
