#pragma once
// The running copy's side of the hand-over on Windows: one thread that keeps
// a pipe instance listening and serves every connected peer at once, each
// with its own buffer and deadline, so an idle or slow peer never holds up
// another. Messages use the pipe's message mode: one write is one message.
#include <windows.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <kelvora/single_instance/single_instance.h>
#include "single_instance_pipe.h"

namespace kelvora::shell::windows_instance {

struct ReceiverLimits {
  // From a peer's connection to its complete message, and on to its close.
  std::chrono::milliseconds per_message{2000};
  // Peers served at once (WaitForMultipleObjects takes 64 handles, two of
  // which are the receiver's own); a newcomer beyond this pushes out the oldest.
  std::size_t max_peers = 62;
};

// Whether a connected client may hand over: by default, whether its process
// runs as the same user as this one.
using PeerCheck = std::function<bool(HANDLE pipe)>;
bool client_is_same_user(HANDLE pipe);

class PipeReceiver {
 public:
  // `first` is the instance that claimed the name; more are made as peers
  // connect.
  PipeReceiver(std::wstring name, PipeSecurity security, Handle first, HandOverSink sink, ReceiverLimits limits = {},
               PeerCheck check = client_is_same_user);
  PipeReceiver(const PipeReceiver&) = delete;
  PipeReceiver& operator=(const PipeReceiver&) = delete;
  // Stops and joins the thread; every pipe instance is closed with it.
  ~PipeReceiver();

 private:
  using Clock = std::chrono::steady_clock;

  // One overlapped operation's state, on the heap so that it never moves
  // while the system may write to it.
  struct Io {
    Handle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    OVERLAPPED overlapped{};
    std::string buffer;
    bool pending = false;
    void reset() {
      ResetEvent(event.get());
      overlapped = OVERLAPPED{};
      overlapped.hEvent = event.get();
    }
  };

  struct Peer {
    Handle pipe;
    std::unique_ptr<Io> io = std::make_unique<Io>();
    Clock::time_point deadline;
    // Reading its message, writing the acknowledgement, then waiting for
    // the peer to close its end.
    enum class Step { kReading, kAcknowledging, kClosing } step = Step::kReading;
  };

  void run();
  void listen();
  void accept(Clock::time_point now);
  // Starts the peer's next operation; false when the peer is finished with.
  bool start_read(Peer& peer);
  bool start_acknowledgement(Peer& peer);
  // The peer's operation completed; false when the peer is finished with.
  bool on_completion(Peer& peer);
  void drop(Peer& peer);
  // Cancels what `io` has in flight on `pipe` and closes the pipe. Should
  // the cancellation never complete, the state is left to the system.
  static void end(Handle& pipe, std::unique_ptr<Io>& io);

  std::wstring name_;
  PipeSecurity security_;
  Handle listening_;
  std::unique_ptr<Io> connect_ = std::make_unique<Io>();
  Handle stop_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  HandOverSink sink_;
  ReceiverLimits limits_;
  PeerCheck check_;
  std::vector<Peer> peers_;  // oldest first
  RecentHandOvers recent_;
  std::thread thread_;  // last: starts once everything it uses exists
};

}  // namespace kelvora::shell::windows_instance
