/*
 * Checks the worker's ordering, its non-blocking submit and both ways its destructor can end:
 * joining from outside, or detaching when it runs on the worker's own thread. Promises and futures
 * force each interleaving, so the tests rarely depend on timing.
 */
#include <kelvora/app/serial_worker.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

using kelvora::SerialWorker;
using namespace std::chrono_literals;

// Upper limit for waits that should succeed: a deadlock becomes a failure, and a passing run does
// not wait this long.
constexpr auto kPatience = 20s;

TEST(SerialWorker, RunsTasksOneAtATimeInSubmissionOrder) {
  constexpr int kTasks = 300;
  // A plain vector is enough: tasks append on the one worker thread, and the test reads it only
  // after the worker's scope has ended and joined that thread.
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::promise<void> all_done;
  {
    SerialWorker worker;
    for (int i = 0; i < kTasks; ++i) {
      worker.submit([&, i] {
        // fetch_add returns the count before the increment, so anything but 0 means another task
        // is still between here and its fetch_sub.
        if (running.fetch_add(1) != 0) overlapped = true;
        order.push_back(i);
        std::this_thread::yield();
        running.fetch_sub(1);
        if (i == kTasks - 1) all_done.set_value();
      });
    }
    // Waiting inside the scope matters, because the destructor drops tasks that have not started.
    ASSERT_EQ(all_done.get_future().wait_for(kPatience), std::future_status::ready);
  }
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), std::size_t{kTasks});
  for (int i = 0; i < kTasks; ++i) EXPECT_EQ(order[i], i);
}

TEST(SerialWorker, SubmitReturnsWhileATaskRunsAndTheNextWaitsItsTurn) {
  std::promise<void> release;
  std::promise<void> first_started, second_ran;
  std::atomic<bool> first_finished{false};
  std::atomic<bool> second_saw_first_finished{false};
  SerialWorker worker;
  worker.submit([&, gate = release.get_future().share()] {
    first_started.set_value();
    gate.wait();
    first_finished = true;
  });
  ASSERT_EQ(first_started.get_future().wait_for(kPatience), std::future_status::ready);
  auto second = second_ran.get_future();
  worker.submit([&] {
    second_saw_first_finished = first_finished.load();
    second_ran.set_value();
  });
  // The caller is free while the first task still runs; the second waits.
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
  // Must come before the worker is destroyed: its destructor joins the first task, which waits on
  // this gate without a limit.
  release.set_value();
  ASSERT_EQ(second.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(second_saw_first_finished);
}

// Calls to the worker keep their answers in their captures; when the worker
// goes, the waiting ones must be released, not run and not leaked.
struct OnDestroy {
  explicit OnDestroy(std::promise<void>* signal) : signal(signal) {}
  OnDestroy(const OnDestroy&) = delete;
  ~OnDestroy() { signal->set_value(); }
  std::promise<void>* signal;
};

// Holds the destructor to its order: waiting tasks are destroyed before the join. With the join
// first, the running task would sit out its whole wait and record false.
TEST(SerialWorker, DestructionFinishesTheRunningTaskAndDropsTheWaitingOnes) {
  std::promise<void> started, queued_task_destroyed;
  std::atomic<bool> running_task_released{false};
  std::atomic<bool> queued_task_ran{false};
  auto worker = std::make_unique<SerialWorker>();
  worker->submit([&, gate = queued_task_destroyed.get_future().share()] {
    started.set_value();
    // Only dropping the queued task below lets this one finish.
    running_task_released = gate.wait_for(kPatience) == std::future_status::ready;
  });
  ASSERT_EQ(started.get_future().wait_for(kPatience), std::future_status::ready);
  // The shared_ptr makes the capture copyable, as std::function requires, while OnDestroy still
  // signals just once, when the last copy goes.
  worker->submit([&, guard = std::make_shared<OnDestroy>(&queued_task_destroyed)] { queued_task_ran = true; });
  worker.reset();
  EXPECT_TRUE(running_task_released);
  EXPECT_FALSE(queued_task_ran);
}

// The last owner of the worker may be a task's capture, released on the
// worker's own thread.
struct LastOwner {
  LastOwner(std::shared_ptr<SerialWorker> worker, std::promise<void>* gone) : worker(std::move(worker)), gone(gone) {}
  LastOwner(const LastOwner&) = delete;
  // The worker goes first, so the signal means its destructor has already returned.
  ~LastOwner() {
    worker.reset();
    gone->set_value();
  }
  std::shared_ptr<SerialWorker> worker;
  std::promise<void>* gone;
};

TEST(SerialWorker, TheLastOwnerMayLetGoInsideATask) {
  std::promise<void> others_let_go, gone;
  auto worker = std::make_shared<SerialWorker>();
  auto last = std::make_shared<LastOwner>(worker, &gone);
  // The gate keeps this task running until the test has dropped its own references. The capture
  // then holds the last one, and clearing the finished task destroys the worker on its own thread,
  // where a join would be waiting for itself.
  worker->submit([last, gate = others_let_go.get_future().share()] { gate.wait_for(kPatience); });
  last.reset();
  worker.reset();
  others_let_go.set_value();
  EXPECT_EQ(gone.get_future().wait_for(kPatience), std::future_status::ready);
}

}  // namespace
