#include "worker.h"

#include "clock.h"
#include "processing.h"

namespace kelvora {

Worker::Worker(store::Store& store, ServiceSettings settings) : store_(store), settings_(settings) {
  for (std::int64_t id : store_.analysis_backlog()) queue_.push_back(id);
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

Worker::~Worker() {
  thread_.request_stop();
  wake_.notify_all();
}

void Worker::enqueue(std::int64_t transcript_id) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(transcript_id);
  }
  wake_.notify_one();
}

void Worker::run(std::stop_token stop) {
  while (true) {
    std::int64_t id = 0;
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
      id = queue_.front();
      queue_.pop_front();
    }
    process_transcript(store_, id, settings_, local_now());
  }
}

}  // namespace kelvora
