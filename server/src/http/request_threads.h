// The threads that serve requests whose heads are in. They start as requests
// need them, up to a limit, so a service that has only just started, or has
// never been busy, holds a few threads instead of one per request it could
// serve at once (starting them all made every start of the service pay for
// hundreds of threads). A thread once started stays for the next burst; work beyond
// the limit waits its turn, in order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvora::http {

class RequestThreads {
 public:
  explicit RequestThreads(std::size_t limit);
  // Shuts down, as `shutdown` does.
  ~RequestThreads();
  RequestThreads(const RequestThreads&) = delete;
  RequestThreads& operator=(const RequestThreads&) = delete;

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
