#pragma once
// One thread that runs tasks one at a time, in the order they were submitted.
#include <functional>
#include <memory>
#include <thread>

namespace kelvora {

class SerialWorker {
 public:
  SerialWorker();
  // Lets the running task finish, drops the tasks still waiting (destroying
  // them unrun) and ends the thread. Safe to reach from a task of this worker.
  ~SerialWorker();

  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Queues `task` behind every task submitted before it; returns at once.
  // A task must not throw.
  void submit(std::function<void()> task);

 private:
  struct Queue;
  std::shared_ptr<Queue> queue_;
  std::thread thread_;
};

}  // namespace kelvora
