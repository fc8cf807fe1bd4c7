// Hand-over messages as any local program may send them to the running copy.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <kelvora/single_instance/handover.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto message = kelvora::shell::decode_hand_over(bytes);
  if (!message) return 0;
  // Whatever is accepted is exactly one message, and says the same again.
  if (kelvora::shell::encode_hand_over(message->hand_over, message->id) != bytes) std::abort();
  kelvora::shell::RecentHandOvers recent;
  const auto now = kelvora::shell::RecentHandOvers::Clock::now();
  if (!recent.first_time(message->id, now) || recent.first_time(message->id, now)) std::abort();
  return 0;
}
