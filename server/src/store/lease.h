// A connection borrowed from a database's pool, handed back when it goes out
// of scope (each pool decides in give_back whether to keep it).
#pragma once

#include <memory>
#include <utility>

namespace kelvora::store {

template <typename Pool, typename Connection>
class Lease {
 public:
  Lease(Pool& pool, std::unique_ptr<Connection> connection) : pool_(&pool), connection_(std::move(connection)) {}
  Lease(Lease&&) = default;
  Lease& operator=(Lease&&) = default;
  ~Lease() {
    if (connection_) pool_->give_back(std::move(connection_));
  }
  Connection& operator*() { return *connection_; }
  Connection* operator->() { return connection_.get(); }

 private:
  Pool* pool_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace kelvora::store
