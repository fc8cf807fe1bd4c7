#pragma once
// The running copy's side of the hand-over: one thread that serves every
// connected peer at once, each with its own buffer and deadline, so an idle
// or slow peer never holds up another.
#include <chrono>
#include <cstddef>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <kelvora/single_instance/single_instance.h>
#include "single_instance_socket.h"

namespace kelvora::shell::linux_instance {

struct ReceiverLimits {
  // From accepting a peer to its complete message.
  std::chrono::milliseconds per_message{2000};
  // Peers served at once; a newcomer beyond this pushes out the oldest.
  std::size_t max_peers = 64;
  // Pause after a failing poll or accept (e.g. out of descriptors).
  std::chrono::milliseconds back_off{100};
};

class HandOverReceiver {
 public:
  // `wake` is a non-blocking eventfd; writing to it stops the thread.
  // Returns once the thread runs, so nothing the copy does next (even
  // running out of descriptors) can come before the thread's start.
  HandOverReceiver(Fd listener, Fd wake, HandOverSink sink, ReceiverLimits limits = {});
  HandOverReceiver(const HandOverReceiver&) = delete;
  HandOverReceiver& operator=(const HandOverReceiver&) = delete;
  // Stops and joins the thread.
  ~HandOverReceiver();

 private:
  using Clock = std::chrono::steady_clock;

  struct Peer {
    Fd fd;
    std::string bytes;
    Clock::time_point deadline;
  };

  void run();
  // One poll round; false once asked to stop.
  bool serve_once();
  void accept_peers(Clock::time_point now);
  // Reads what the peer has sent; true when the peer is finished with.
  bool read_from(Peer& peer, Clock::time_point now);
  void complete(Peer& peer, Clock::time_point now);
  // One line on standard error per run of failures of the same call.
  void report(const char* call, int error, bool& failing);

  Fd listener_;
  Fd wake_;
  HandOverSink sink_;
  ReceiverLimits limits_;
  std::vector<Peer> peers_;  // oldest first
  RecentHandOvers recent_;
  Clock::time_point accept_resumes_{};
  bool poll_failing_ = false;
  bool accept_failing_ = false;
  std::latch started_{1};
  std::thread thread_;  // last: starts once everything it uses exists
};

}  // namespace kelvora::shell::linux_instance
