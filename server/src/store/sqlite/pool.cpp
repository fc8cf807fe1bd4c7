#include "pool.h"

#include "schema.h"

namespace kelvora::store::sqlite {

Pool::Pool(std::string path) : path_(std::move(path)) {
  auto first = std::make_unique<Connection>(path_, write_gate_);
  migrate(*first);
  idle_.push_back(std::move(first));
}

void Pool::give_back(std::unique_ptr<Connection> db) {
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(db));
}

Pool::Lease Pool::acquire() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto db = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(db));
    }
  }
  return Lease(*this, std::make_unique<Connection>(path_, write_gate_));
}

}  // namespace kelvora::store::sqlite
