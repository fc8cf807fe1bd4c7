#pragma once
// What each OS gives the single-instance guard: an election that one copy per
// id wins, and a channel to hand over to the winner (Linux:
// linux/single_instance_linux.cpp, Windows:
// windows/single_instance_windows.cpp, in this plugin's folder). The claim-and-retry loop over
// them, single_instance.cpp, is the same on every OS.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <kelvora/shell/result.h>
#include <kelvora/single_instance/single_instance.h>

namespace kelvora::shell {

class InstanceTransport {
 public:
  virtual ~InstanceTransport() = default;
  // One try at the election: the guard, receiving into `sink`, when this copy
  // won; nothing when another copy holds the id.
  virtual Result<std::optional<InstanceGuard>> try_win(HandOverSink& sink) = 0;
  // One hand-over attempt to the copy that holds the id.
  virtual Result<void> send(std::string_view message, std::chrono::milliseconds timeout) = 0;
  // What the copy that holds the id holds, as a copy that cannot reach it names it.
  virtual std::string held() const = 0;
};

// This OS's transport for `id`; fails when its names or files cannot be set up.
Result<std::unique_ptr<InstanceTransport>> open_instance_transport(std::string_view id);

// Random, so that hand-overs of different copies never share an id.
std::uint64_t new_message_id();

}  // namespace kelvora::shell
