#pragma once
// One running copy per application id in the user's session. The claim is
// written once (single_instance.cpp) over each platform's transport
// (single_instance_transport.h).
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include <kelvora/single_instance/handover.h>
#include <kelvora/shell/result.h>

namespace kelvora::shell {

struct InstanceOptions {
  std::string id;  // application identifier, e.g. "tr.kelvora.desktop"
  // How long a copy that lost the election keeps trying to reach the winner
  // before giving up; the winner normally answers within milliseconds.
  std::chrono::milliseconds reach_deadline{10'000};
  // False for a copy started by an automation driver: it must run, so it never
  // hands over; it still becomes the receiver when no other copy holds the id.
  bool may_hand_over = true;
};

// Called on the guard's own receiver thread, once per accepted hand-over.
using HandOverSink = std::function<void(HandOver)>;

// While alive, this process is the running copy and receives hand-overs.
// Each platform backend defines Impl.
class InstanceGuard {
 public:
  struct Impl;
  explicit InstanceGuard(std::unique_ptr<Impl> impl);
  InstanceGuard(InstanceGuard&&) noexcept;
  InstanceGuard& operator=(InstanceGuard&&) noexcept;
  ~InstanceGuard();

 private:
  std::unique_ptr<Impl> impl_;
};

struct RunningCopy {
  InstanceGuard guard;
};
struct HandedOver {};
// Only when may_hand_over is false and another copy already holds the id.
struct Unguarded {};
// Another copy holds the id but did not take the hand-over before the
// deadline. This copy goes on as an ordinary start without receiving
// hand-overs: the user's start, and the link it carries, are not lost.
struct Unreached {
  std::string reason;
};

using Claim = std::variant<RunningCopy, HandedOver, Unguarded, Unreached>;

// Becomes the running copy, or hands `mine` to the one that is running.
// A copy that finds the running one but cannot reach it keeps retrying (or
// trying to win, should the holder end) until the deadline, then gives Unreached.
Result<Claim> claim_single_instance(const InstanceOptions& options, const HandOver& mine, HandOverSink sink);

}  // namespace kelvora::shell
