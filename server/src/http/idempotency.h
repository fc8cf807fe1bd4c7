// The Idempotency-Key of a note's post: a client that did not hear the
// answer sends the same post again with the same key, and gets the first
// answer back instead of a second note.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "api.h"

namespace kelvora::http {

// How long a key is remembered, per user.
inline constexpr std::int64_t kIdempotencyKeySeconds = 24 * 60 * 60;

struct NoKey {};
using IdempotencyKey = std::variant<NoKey, std::string, Reply>;

// The request's key: none, the key, or the refusal of a malformed one.
IdempotencyKey idempotency_key(const Request& request);

}  // namespace kelvora::http
