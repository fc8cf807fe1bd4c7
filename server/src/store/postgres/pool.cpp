#include "pool.h"

#include "store/store.h"

namespace kelvora::pg {

thread_local bool Pool::began_ = false;

Pool::Lease::~Lease() {
  // A broken connection is dropped; the next call makes a new one.
  if (!conn_ || conn_->broken()) return;
  std::lock_guard lock(pool_->mutex_);
  pool_->idle_.push_back(std::move(conn_));
}

Pool::Lease Pool::acquire() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto conn = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(conn));
    }
  }
  return Lease(*this, std::make_unique<Connection>(conninfo_));
}

void Pool::unavailable(const Lost& lost) { throw store::Unavailable(lost.what()); }

}  // namespace kelvora::pg
