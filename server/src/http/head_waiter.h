// Connections waiting for their next request head: one thread watches them
// all with epoll and collects each head as it trickles in, so an idle or slow
// client holds a socket and a few bytes, never a request thread. Only a
// connection whose head is in is handed on.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace kelvora::http {

using SteadyClock = std::chrono::steady_clock;

struct WaitingConnection {
  int fd = -1;
  // What came of the next request so far.
  std::string bytes;
  // Until the request's first byte, how long the connection may stay idle;
  // from then on, its request's deadline for head and body.
  SteadyClock::time_point deadline;
  std::size_t served = 0;  // requests already answered on it
};

struct HeadWaitLimits {
  std::chrono::milliseconds request_deadline;
  std::chrono::milliseconds idle_timeout;
};

class HeadWaiter {
 public:
  // `on_head` runs on the waiter's thread with a connection whose buffered
  // bytes hold a whole head; it must hand the work on, not do it.
  HeadWaiter(HeadWaitLimits limits, std::function<void(WaitingConnection)> on_head);
  // Closes every connection still waiting.
  ~HeadWaiter();
  HeadWaiter(const HeadWaiter&) = delete;
  HeadWaiter& operator=(const HeadWaiter&) = delete;

  // Takes the connection over; once stopping, closes it instead.
  void add(WaitingConnection connection);
  // A new connection: nothing read yet, idle until its first byte.
  void add_new(int fd);
  // Stops watching and closes every connection still waiting; later adds close theirs.
  void stop();

 private:
  void run(std::stop_token stop);
  enum class Outcome { kWaiting, kHead, kClosed, kTooLong };
  // Reads what the connection has. Called with mutex_ held.
  Outcome take_bytes(WaitingConnection& connection, SteadyClock::time_point now);
  void drop_expired(SteadyClock::time_point now);
  void forget(int fd);

  HeadWaitLimits limits_;
  std::function<void(WaitingConnection)> on_head_;
  int epoll_ = -1;
  std::mutex mutex_;
  bool stopping_ = false;
  std::unordered_map<int, WaitingConnection> waiting_;
  std::jthread thread_;  // last: starts after the members it uses
};

// Ends a connection: shut down both ways, then closed.
void close_connection(int fd);

}  // namespace kelvora::http
