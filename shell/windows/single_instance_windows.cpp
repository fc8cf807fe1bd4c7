// Windows single-instance guard. The election is a named mutex of this user
// and session (see win_election); the winner then opens the hand-over pipe.
// A copy that loses the election keeps retrying to reach the winner (or to
// win, should it end) rather than starting as a second running copy.
#include <windows.h>

#include <bcrypt.h>

#include <cstdint>
#include <thread>

#include "../plugins/single_instance.h"
#include "pipe_receiver.h"
#include "single_instance_pipe.h"

namespace kelvora::shell {

using namespace windows_instance;

namespace {

constexpr auto kRetryPause = std::chrono::milliseconds(25);
// A sender waits this long for the acknowledgement of one attempt.
constexpr auto kExchangeTimeout = std::chrono::milliseconds(2000);

// Random, so that hand-overs of different copies never share an id.
std::uint64_t new_message_id() {
  std::uint64_t id = 0;
  if (!BCRYPT_SUCCESS(
          BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&id), sizeof(id), BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    id = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
         (static_cast<std::uint64_t>(GetCurrentProcessId()) << 40);
  }
  return id;
}

}  // namespace

struct InstanceGuard::Impl {
  Handle election;
  std::unique_ptr<PipeReceiver> receiver;
};

InstanceGuard::InstanceGuard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InstanceGuard::InstanceGuard(InstanceGuard&&) noexcept = default;
InstanceGuard& InstanceGuard::operator=(InstanceGuard&&) noexcept = default;
InstanceGuard::~InstanceGuard() = default;

Result<Claim> claim_single_instance(const InstanceOptions& options, const HandOver& mine, HandOverSink sink) {
  auto name = pipe_name(options.id);
  if (!name) return name.error();
  auto security = PipeSecurity::for_current_user();
  if (!security) return security.error();

  // Every retry carries the same id, so the running copy forwards it once.
  const std::string message = encode_hand_over(mine, new_message_id());
  const auto deadline = std::chrono::steady_clock::now() + options.reach_deadline;
  std::string last_error = "the running copy did not answer";
  for (;;) {
    auto won = win_election(options.id);
    if (!won) return won.error();
    if (*won) {
      // Behind the mutex the pipe name is free, unless someone else made it.
      auto first = create_instance(*name, *security, true);
      if (!first) return failure("the single-instance pipe is taken: " + first.error().message);
      auto receiver = std::make_unique<PipeReceiver>(*name, std::move(*security), std::move(*first), std::move(sink));
      return Claim{RunningCopy{InstanceGuard(
          std::make_unique<InstanceGuard::Impl>(InstanceGuard::Impl{std::move(**won), std::move(receiver)}))}};
    }
    if (!options.may_hand_over) return Claim{Unguarded{}};
    auto sent = send_hand_over(*name, message, kExchangeTimeout);
    if (sent) return Claim{HandedOver{}};
    last_error = sent.error().message;
    if (std::chrono::steady_clock::now() >= deadline) {
      return Claim{Unreached{"a running copy holds the single-instance pipe but did not answer: " + last_error}};
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace kelvora::shell
