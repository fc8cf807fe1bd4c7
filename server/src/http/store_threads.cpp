#include "store_threads.h"

#include <system_error>
#include <utility>

namespace kelvora::http {

StoreThreads::StoreThreads(std::size_t limit) : limit_(limit) {}

StoreThreads::~StoreThreads() { shutdown(); }

void StoreThreads::enqueue(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  if (stopping_) return;
  jobs_.push_back(std::move(job));
  // Each idle thread takes one queued job; start a thread only for a job
  // that none of them will take.
  if (idle_ < jobs_.size() && threads_.size() < limit_) {
    try {
      threads_.emplace_back([this] { work(); });
      ++idle_;
    } catch (const std::system_error&) {
      // No thread to be had now: the job waits for a running thread, or for
      // the next enqueue to start one.
    }
  }
  lock.unlock();
  wake_.notify_one();
}

void StoreThreads::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& thread : threads) thread.join();
}

std::size_t StoreThreads::started() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void StoreThreads::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
    --idle_;
    if (jobs_.empty()) return;  // stopping, and nothing is left
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
    ++idle_;
  }
}

}  // namespace kelvora::http
