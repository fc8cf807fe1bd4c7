// The Idempotency-Key of a note's post: a client that did not hear the
// answer sends the same post again with the same key, and gets the first
// answer back instead of a second note.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "api.h"
#include "sqlite.h"

namespace kelvora::http {

// How long a key is remembered, per user.
inline constexpr std::int64_t kIdempotencyKeySeconds = 24 * 60 * 60;

struct NoKey {};
using IdempotencyKey = std::variant<NoKey, std::string, Reply>;

// The request's key: none, the key, or the refusal of a malformed one.
IdempotencyKey idempotency_key(const httplib::Request& request);

// The answer remembered for this user's key, when it is younger than a day.
std::optional<Reply> remembered_answer(db::Database& db, std::int64_t user_id, const std::string& key);

// Keeps the answer under the key, and forgets the user's keys older than a
// day. Runs in the transaction that made the note, after the key was looked
// up again in it, so two posts with one key never both make one.
void remember_answer(db::Database& db, std::int64_t user_id, const std::string& key, const Reply& answer);

}  // namespace kelvora::http
