// A pool of SQLite connections to one database file, shared by the request
// threads and the analysis worker. A connection is used by one thread at a time.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sqlite.h"

namespace kelvora::store::sqlite {

class Pool {
 public:
  explicit Pool(std::string path);

  // Hands a connection back to the pool when it goes out of scope.
  class Lease {
   public:
    Lease(Pool& pool, std::unique_ptr<Connection> db) : pool_(&pool), db_(std::move(db)) {}
    Lease(Lease&&) = default;
    Lease& operator=(Lease&&) = default;
    ~Lease();
    Connection& operator*() { return *db_; }
    Connection* operator->() { return db_.get(); }

   private:
    Pool* pool_;
    std::unique_ptr<Connection> db_;
  };

  Lease acquire();

 private:
  std::string path_;
  // One write transaction at a time across the pool's connections.
  std::shared_ptr<std::mutex> write_gate_ = std::make_shared<std::mutex>();
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace kelvora::store::sqlite
