// The claim-and-retry loop of the single-instance guard. A copy that loses the
// election keeps retrying to reach the winner (or to win, should it end) until
// the deadline, and only then goes on without the guard rather than as a
// second running copy.
#include <kelvora/single_instance/single_instance.h>

#include <thread>

#include <kelvora/single_instance/single_instance_transport.h>

namespace kelvora::shell {
namespace {

constexpr auto kRetryPause = std::chrono::milliseconds(25);
// A sender waits this long for the acknowledgement of one attempt.
constexpr auto kExchangeTimeout = std::chrono::milliseconds(2000);

}  // namespace

Result<Claim> claim_single_instance(const InstanceOptions& options, const HandOver& mine, HandOverSink sink) {
  auto transport = open_instance_transport(options.id);
  if (!transport) return transport.error();
  InstanceTransport& to_winner = **transport;

  // Every retry carries the same id, so the running copy forwards it once.
  const std::string message = encode_hand_over(mine, new_message_id());
  const auto deadline = std::chrono::steady_clock::now() + options.reach_deadline;
  std::string last_error = "the running copy did not answer";
  for (;;) {
    auto won = to_winner.try_win(sink);
    if (!won) return won.error();
    if (*won) return Claim{RunningCopy{std::move(**won)}};
    if (!options.may_hand_over) return Claim{Unguarded{}};
    auto sent = to_winner.send(message, kExchangeTimeout);
    if (sent) return Claim{HandedOver{}};
    last_error = sent.error().message;
    if (std::chrono::steady_clock::now() >= deadline) {
      return Claim{Unreached{"a running copy holds " + to_winner.held() + " but did not answer: " + last_error}};
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace kelvora::shell
