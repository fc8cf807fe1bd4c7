/*
 * Sorts a request's Idempotency-Key into three results: a missing header is no key, while an
 * empty, overlong or non-printable one is refused with a 400.
 */
#include "idempotency.h"

#include <algorithm>

namespace kelvora::http {

namespace {

constexpr std::size_t kMaxKeyBytes = 255;

// Shuts out the space as well.
bool visible_ascii(unsigned char c) { return c > 0x20 && c < 0x7f; }

}  // namespace

IdempotencyKey idempotency_key(const Request& request) {
  auto header = request.header("Idempotency-Key");
  if (!header) return NoKey{};
  const std::string key(*header);
  if (key.empty() || key.size() > kMaxKeyBytes || !std::all_of(key.begin(), key.end(), visible_ascii)) {
    return failure(400, "Idempotency-Key geçersiz.");
  }
  return key;
}

}  // namespace kelvora::http
