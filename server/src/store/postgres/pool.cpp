#include "pool.h"

#include "store/store.h"

namespace kelvora::store::postgres {

thread_local bool Pool::began_ = false;

Pool::Lease::~Lease() {
  if (!conn_) return;
  {
    std::lock_guard lock(pool_->mutex_);
    // A broken connection is dropped; the next call makes a new one.
    if (conn_->broken())
      --pool_->open_;
    else
      pool_->idle_.push_back(std::move(conn_));
  }
  pool_->freed_.notify_one();
  conn_.reset();
}

Pool::Lease Pool::acquire() {
  {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [this] { return !idle_.empty() || open_ < most_; });
    if (!idle_.empty()) {
      auto conn = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(conn));
    }
    ++open_;
  }
  try {
    return Lease(*this, std::make_unique<Connection>(conninfo_));
  } catch (...) {
    {
      std::lock_guard lock(mutex_);
      --open_;
    }
    freed_.notify_one();
    throw;
  }
}

void Pool::drop_idle() {
  std::vector<std::unique_ptr<Connection>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(idle_);
    open_ -= static_cast<int>(dropped.size());
  }
  freed_.notify_all();
}

void Pool::unavailable(const Lost& lost) { throw store::Unavailable(lost.what()); }

}  // namespace kelvora::store::postgres
