// The background thread that does the AI work on confirmed transcripts, one at
// a time, so requests never wait for it. The work waits in the database, not
// here: the worker of any process takes on what a confirmation in any other
// left, and what a process that died left unfinished.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "settings.h"
#include "store/store.h"

namespace kelvora {

class Worker {
 public:
  // Starts the thread, which first finishes what is waiting.
  Worker(store::Store& store, ServiceSettings settings);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // A transcript was confirmed here: look now rather than at the next poll.
  void wake();

 private:
  void run(std::stop_token stop);

  store::Store& store_;
  ServiceSettings settings_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  bool woken_ = false;
  bool failing_ = false;  // the last look failed: the next failure is not logged again
  std::jthread thread_;   // last: starts after the members it uses
};

}  // namespace kelvora
