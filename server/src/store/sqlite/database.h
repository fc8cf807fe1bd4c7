// The store's database layer over SQLite: one database file for one
// machine, the default.
#pragma once

#include <string>

#include "pool.h"
#include "store/database.h"

namespace kelvora::store::sqlite {

class Database final : public store::Database {
 public:
  // Opens (creating and migrating) the database file.
  explicit Database(std::string path) : pool_(std::move(path)) {}

  std::optional<std::int64_t> take_job(const Analyse& analyse, const Finish& finish) override;

 protected:
  // A read is its statements on a pooled connection, each on its own; a
  // write is one BEGIN IMMEDIATE transaction, the process's writes taking
  // turns at the pool's write gate first.
  void run_read(const Body& body) override;
  void run_write(const Body& body) override;

 private:
  Pool pool_;
};

}  // namespace kelvora::store::sqlite
