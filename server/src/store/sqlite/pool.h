// A pool of SQLite connections to one database file, shared by the request
// threads and the analysis worker. A connection is used by one thread at a time.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sqlite.h"
#include "store/lease.h"

namespace kelvora::store::sqlite {

class Pool {
 public:
  explicit Pool(std::string path);

  using Lease = store::Lease<Pool, Connection>;
  Lease acquire();
  void give_back(std::unique_ptr<Connection> db);

 private:
  std::string path_;
  // One write transaction at a time across the pool's connections.
  std::shared_ptr<std::mutex> write_gate_ = std::make_shared<std::mutex>();
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace kelvora::store::sqlite
