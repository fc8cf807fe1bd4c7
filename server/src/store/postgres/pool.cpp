/*
 * Lends connections up to a fixed limit. acquire reuses the most recently returned one or opens
 * another, and the Lease calls give_back when it ends; a mutex guards the idle list and the count.
 */
#include "pool.h"

#include "store/store.h"

namespace kelvora::store::postgres {

thread_local bool Pool::began_ = false;

void Pool::give_back(std::unique_ptr<Connection> conn) {
  {
    std::lock_guard lock(mutex_);
    if (conn->broken())
      --open_;
    else
      idle_.push_back(std::move(conn));
  }
  freed_.notify_one();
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
    // Reserves the place before connecting, so the slow connect runs without the mutex and the
    // limit still holds; a failed connect returns the place.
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
