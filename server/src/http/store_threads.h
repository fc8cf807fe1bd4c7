// The threads the store's work runs on: the routes, with their JSON and
// their database calls, once a request is read whole. At most a limit of
// them, started as requests need them, so a service that has only just
// started, or has never been busy, holds a few threads instead of one per
// request it could serve at once. A thread once started stays for the next
// burst; work beyond the limit waits its turn, in order. The connections
// never wait on them: those are read and written asynchronously.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvora::http {

class StoreThreads {
 public:
  explicit StoreThreads(std::size_t limit);
  // Shuts down, as `shutdown` does.
  ~StoreThreads();
  StoreThreads(const StoreThreads&) = delete;
  StoreThreads& operator=(const StoreThreads&) = delete;

  // Runs `job` on an idle thread, on a new one while fewer than the limit
  // run, or else once a thread is free. Ignored once shutting down.
  void enqueue(std::function<void()> job);
  // Finishes the work already queued, then ends every thread.
  void shutdown();
  // How many threads there are (none once shut down).
  std::size_t started() const;

 private:
  void work();

  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  // Threads waiting for work, or started and not yet at their first job.
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace kelvora::http
