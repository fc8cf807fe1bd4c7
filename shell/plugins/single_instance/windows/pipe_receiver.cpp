#include "pipe_receiver.h"

#include <algorithm>
#include <cstdio>

namespace kelvora::shell::windows_instance {

bool client_is_same_user(HANDLE pipe) {
  ULONG pid = 0;
  if (!GetNamedPipeClientProcessId(pipe, &pid)) return false;
  const Handle client(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!client) return false;
  auto theirs = process_user_sid(client.get());
  auto mine = current_user_sid();
  return theirs && mine && *theirs == *mine;
}

PipeReceiver::PipeReceiver(std::wstring name, PipeSecurity security, Handle first, HandOverSink sink,
                           ReceiverLimits limits, PeerCheck check)
    : name_(std::move(name)),
      security_(std::move(security)),
      listening_(std::move(first)),
      sink_(std::move(sink)),
      limits_(limits),
      check_(std::move(check)),
      thread_([this] { run(); }) {}

PipeReceiver::~PipeReceiver() {
  SetEvent(stop_.get());
  thread_.join();
  for (auto& peer : peers_) drop(peer);
  end(listening_, connect_);
}

void PipeReceiver::end(Handle& pipe, std::unique_ptr<Io>& io) {
  if (pipe && io->pending) {
    CancelIoEx(pipe.get(), &io->overlapped);
    DisconnectNamedPipe(pipe.get());
    if (WaitForSingleObject(io->event.get(), 1000) != WAIT_OBJECT_0) {
      (void)io.release();
    } else {
      io->pending = false;
    }
  }
  pipe = Handle();
}

// Offers the listening instance to the next peer. A peer that connected
// between the instance's creation and this call counts as arrived.
void PipeReceiver::listen() {
  if (!connect_) connect_ = std::make_unique<Io>();
  connect_->reset();
  if (!listening_) return;
  if (ConnectNamedPipe(listening_.get(), &connect_->overlapped)) {
    SetEvent(connect_->event.get());
    return;
  }
  const DWORD code = GetLastError();
  if (code == ERROR_PIPE_CONNECTED) {
    SetEvent(connect_->event.get());
  } else if (code == ERROR_IO_PENDING) {
    connect_->pending = true;
  } else {
    std::fprintf(stderr, "kelvora: single instance: %s\n", windows_error("ConnectNamedPipe", code).message.c_str());
    listening_ = Handle();
  }
}

void PipeReceiver::accept(Clock::time_point now) {
  DWORD ignored = 0;
  const bool connected =
      !connect_->pending || GetOverlappedResult(listening_.get(), &connect_->overlapped, &ignored, FALSE);
  connect_->pending = false;
  Peer peer;
  peer.pipe = std::move(listening_);
  peer.deadline = now + limits_.per_message;
  // The next peer gets a fresh instance; the name stays ours while any is open.
  auto next = create_instance(name_, security_, false);
  if (next) {
    listening_ = std::move(*next);
  } else {
    std::fprintf(stderr, "kelvora: single instance: %s\n", next.error().message.c_str());
  }
  listen();
  if (!connected || !check_(peer.pipe.get())) return drop(peer);
  if (peers_.size() >= limits_.max_peers) {
    drop(peers_.front());
    peers_.erase(peers_.begin());
  }
  if (!start_read(peer)) return drop(peer);
  peers_.push_back(std::move(peer));
}

bool PipeReceiver::start_read(Peer& peer) {
  Io& io = *peer.io;
  io.reset();
  // One byte more than the limit tells a message that is too large.
  io.buffer.resize(peer.step == Peer::Step::kReading ? kHandOverMaxBytes + 1 : 1);
  // Completed at once or not, the event is set when it is done.
  if (ReadFile(peer.pipe.get(), io.buffer.data(), static_cast<DWORD>(io.buffer.size()), nullptr, &io.overlapped) ||
      GetLastError() == ERROR_IO_PENDING) {
    io.pending = true;
    return true;
  }
  return false;
}

bool PipeReceiver::start_acknowledgement(Peer& peer) {
  Io& io = *peer.io;
  io.reset();
  io.buffer.assign(1, kAck);
  peer.step = Peer::Step::kAcknowledging;
  if (WriteFile(peer.pipe.get(), io.buffer.data(), 1, nullptr, &io.overlapped) || GetLastError() == ERROR_IO_PENDING) {
    io.pending = true;
    return true;
  }
  return false;
}

bool PipeReceiver::on_completion(Peer& peer) {
  Io& io = *peer.io;
  DWORD size = 0;
  const bool done = GetOverlappedResult(peer.pipe.get(), &io.overlapped, &size, FALSE);
  io.pending = false;
  // A failed read: closed by the peer, or a message too large for the buffer.
  if (!done) return false;
  switch (peer.step) {
    case Peer::Step::kReading: {
      if (size > kHandOverMaxBytes) return false;
      auto message = decode_hand_over(std::string_view(io.buffer).substr(0, size));
      if (!message) return false;  // refused: closed without an acknowledgement
      if (recent_.first_time(message->id, Clock::now())) sink_(std::move(message->hand_over));
      return start_acknowledgement(peer);
    }
    case Peer::Step::kAcknowledging:
      if (size != 1) return false;
      // Disconnecting now would throw the unread acknowledgement away: the
      // peer closes its end once it has read it.
      peer.step = Peer::Step::kClosing;
      return start_read(peer);
    case Peer::Step::kClosing:
      return start_read(peer);  // nothing more is expected
  }
  return false;
}

void PipeReceiver::drop(Peer& peer) {
  if (peer.pipe && !peer.io->pending) DisconnectNamedPipe(peer.pipe.get());
  end(peer.pipe, peer.io);
}

void PipeReceiver::run() {
  listen();
  for (;;) {
    // Without a listening instance the connect event stays reset.
    std::vector<HANDLE> waits = {stop_.get(), connect_->event.get()};
    auto next_deadline = Clock::time_point::max();
    for (const auto& peer : peers_) {
      waits.push_back(peer.io->event.get());
      next_deadline = std::min(next_deadline, peer.deadline);
    }
    DWORD timeout = INFINITE;
    if (next_deadline != Clock::time_point::max()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_deadline - Clock::now()).count();
      timeout = static_cast<DWORD>(std::max<long long>(left, 0) + 1);
    }
    const DWORD woke = WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, timeout);
    if (woke == WAIT_OBJECT_0) return;
    const auto now = Clock::now();
    if (woke == WAIT_OBJECT_0 + 1 && listening_) {
      accept(now);
    } else if (woke >= WAIT_OBJECT_0 + 2 && woke < WAIT_OBJECT_0 + waits.size()) {
      Peer& peer = peers_[woke - WAIT_OBJECT_0 - 2];
      if (!on_completion(peer)) drop(peer);
    } else if (woke == WAIT_FAILED) {
      Sleep(100);
    }
    for (auto& peer : peers_) {
      if (peer.pipe && now >= peer.deadline) drop(peer);
    }
    std::erase_if(peers_, [](const Peer& p) { return !p.pipe; });
  }
}

}  // namespace kelvora::shell::windows_instance
