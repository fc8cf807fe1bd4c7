#include <kelvora/app/serial_worker.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace kelvora {

struct SerialWorker::Queue {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  bool closed = false;

  // The thread's body. It holds its own reference to the queue, so it may
  // outlive the worker when the worker is destroyed from inside a task.
  static void serve(const std::shared_ptr<Queue>& queue) {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(queue->mutex);
        queue->wake.wait(lock, [&] { return queue->closed || !queue->tasks.empty(); });
        if (queue->closed) return;
        task = std::move(queue->tasks.front());
        queue->tasks.pop_front();
      }
      task();
      // Released here, off the lock: a task's captures may own this worker.
      task = nullptr;
    }
  }
};

SerialWorker::SerialWorker() : queue_(std::make_shared<Queue>()) {
  thread_ = std::thread([queue = queue_] { Queue::serve(queue); });
}

SerialWorker::~SerialWorker() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->closed = true;
    dropped.swap(queue_->tasks);
  }
  queue_->wake.notify_all();
  // Destroyed unrun, outside the lock and before the join, so whatever they
  // hold (a call waiting for its answer) is released now.
  dropped.clear();
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void SerialWorker::submit(std::function<void()> task) {
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->closed) return;
    queue_->tasks.push_back(std::move(task));
  }
  queue_->wake.notify_one();
}

}  // namespace kelvora
