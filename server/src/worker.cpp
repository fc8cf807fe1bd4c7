#include "worker.h"

#include <chrono>
#include <iostream>

#include <kelvora/server/clock.h>

#include "processing.h"

namespace kelvora {

namespace {

// How often a worker looks for work that no confirmation of its own process
// announced: another process's, or a dead one's.
constexpr auto kPoll = std::chrono::milliseconds(500);

}  // namespace

Worker::Worker(store::Store& store, ServiceSettings settings) : store_(store), settings_(settings) {
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

Worker::~Worker() {
  thread_.request_stop();
  wake_.notify_all();
}

void Worker::wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  wake_.notify_one();
}

void Worker::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    bool worked = false;
    try {
      worked = process_next(store_, settings_, local_now()).has_value();
      failing_ = false;
    } catch (const std::exception& e) {
      // The database is out of reach or refused: the work stays where it
      // is, for the next look. One line an outage, not one a look.
      if (!failing_) std::cerr << "kelvora-server: analysis: " << e.what() << '\n';
      failing_ = true;
    }
    if (worked) continue;
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, stop, kPoll, [this] { return woken_; });
    woken_ = false;
  }
}

}  // namespace kelvora
