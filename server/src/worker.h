// The background thread that does the AI work on confirmed transcripts, one at
// a time, so requests never wait for it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "store/store.h"
#include "settings.h"

namespace kelvora {

class Worker {
 public:
  // Starts the thread and picks up transcripts left in "processing" by an
  // earlier run that ended before finishing them.
  Worker(store::Store& store, ServiceSettings settings);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void enqueue(std::int64_t transcript_id);

 private:
  void run(std::stop_token stop);

  store::Store& store_;
  ServiceSettings settings_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::int64_t> queue_;
  std::jthread thread_;  // last: starts after the members it uses
};

}  // namespace kelvora
