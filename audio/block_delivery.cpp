/*
 * Views a raw capture buffer as typed samples, without copying or converting, and passes them to
 * the callback the variant holds.
 */
#include "block_delivery.h"

#include <cstdint>
#include <span>
#include <type_traits>
#include <variant>

namespace kelvora::audio {

void deliver_block(const DataCallback& data, const void* bytes, std::size_t count) {
  std::visit(
      [&](const auto& callback) {
        using Callback = std::decay_t<decltype(callback)>;
        if constexpr (std::is_same_v<Callback, I16DataCallback>) {
          callback(std::span<const std::int16_t>(static_cast<const std::int16_t*>(bytes), count));
        } else {
          // The variant's other alternative is F32, so the buffer must already hold floats.
          callback(std::span<const float>(static_cast<const float*>(bytes), count));
        }
      },
      data);
}

}  // namespace kelvora::audio
