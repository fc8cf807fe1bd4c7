// Windows single-instance transport. The election is a named mutex of this
// user and session (see win_election); the winner then opens the hand-over
// pipe.
#include <windows.h>

#include <bcrypt.h>

#include <cstdint>
#include <optional>
#include <string>

#include <kelvora/single_instance/single_instance_transport.h>
#include "pipe_receiver.h"
#include "single_instance_pipe.h"

namespace kelvora::shell {

using namespace windows_instance;

// Draws the 64 bits that tell one hand-over message from another. A repeated id counts as a retry,
// acknowledged but not forwarded again, so two different messages that shared an id would lose one
// of them.
std::uint64_t new_message_id() {
  std::uint64_t id = 0;
  if (!BCRYPT_SUCCESS(
          BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&id), sizeof(id), BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    // Without the system generator, the steady clock's ticks serve, with the process id XORed in
    // from bit 40 up, so copies that read the same tick still differ if the low 24 bits of their
    // process ids do.
    id = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
         (static_cast<std::uint64_t>(GetCurrentProcessId()) << 40);
  }
  return id;
}

// Members are destroyed in reverse order: the receiver goes first and the mutex last, so no later
// copy is elected while this receiver still exists.
struct InstanceGuard::Impl {
  Handle election;
  std::unique_ptr<PipeReceiver> receiver;
};

// These members are defined here because deleting the unique_ptr's Impl needs the complete type.
InstanceGuard::InstanceGuard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InstanceGuard::InstanceGuard(InstanceGuard&&) noexcept = default;
InstanceGuard& InstanceGuard::operator=(InstanceGuard&&) noexcept = default;
InstanceGuard::~InstanceGuard() = default;

namespace {

class PipeTransport final : public InstanceTransport {
 public:
  PipeTransport(std::string id, std::wstring name, PipeSecurity security)
      : id_(std::move(id)), name_(std::move(name)), security_(std::move(security)) {}

  // An error means the election or the pipe failed; an empty optional means another copy is
  // running.
  Result<std::optional<InstanceGuard>> try_win(HandOverSink& sink) override {
    auto won = win_election(id_);
    if (!won) return won.error();
    if (!*won) return std::optional<InstanceGuard>();
    // Behind the mutex the pipe name is free, unless someone else made it.
    auto first = create_instance(name_, security_, true);
    if (!first) return failure("the single-instance pipe is taken: " + first.error().message);
    // A win moves security_ and the caller's sink away, so one transport can win only once. name_
    // is copied, since send still needs it.
    auto receiver = std::make_unique<PipeReceiver>(name_, std::move(security_), std::move(*first), std::move(sink));
    return std::optional<InstanceGuard>(InstanceGuard(
        std::make_unique<InstanceGuard::Impl>(InstanceGuard::Impl{std::move(**won), std::move(receiver)})));
  }

  Result<void> send(std::string_view message, std::chrono::milliseconds timeout) override {
    return send_hand_over(name_, message, timeout);
  }

  std::string held() const override { return "the single-instance pipe"; }

 private:
  std::string id_;
  std::wstring name_;
  PipeSecurity security_;
};

}  // namespace

// Prepares the name and the descriptor but elects nobody; the mutex is first touched in try_win.
Result<std::unique_ptr<InstanceTransport>> open_instance_transport(std::string_view id) {
  auto name = pipe_name(id);
  if (!name) return name.error();
  auto security = PipeSecurity::for_current_user();
  if (!security) return security.error();
  return std::unique_ptr<InstanceTransport>(
      std::make_unique<PipeTransport>(std::string(id), std::move(*name), std::move(*security)));
}

}  // namespace kelvora::shell
