/*
 * Sorts a request's Idempotency-Key into no key, a usable key of 1 to 255 visible ASCII bytes, or
 * a ready 400 reply.
 */
#include "idempotency.h"

#include <algorithm>

namespace kelvora::http {

namespace {

constexpr std::size_t kMaxKeyBytes = 255;

bool visible_ascii(unsigned char c) { return c > 0x20 && c < 0x7f; }

}  // namespace

IdempotencyKey idempotency_key(const httplib::Request& request) {
  if (!request.has_header("Idempotency-Key")) return NoKey{};
  const std::string key = request.get_header_value("Idempotency-Key");
  // A header sent empty is refused, unlike an absent one.
  if (key.empty() || key.size() > kMaxKeyBytes || !std::all_of(key.begin(), key.end(), visible_ascii)) {
    return failure(400, "Idempotency-Key geçersiz.");
  }
  return key;
}

}  // namespace kelvora::http
