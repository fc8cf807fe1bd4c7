#pragma once
// The arguments of the outbox's page operations, checked before the store
// sees them: an account, a text, a note id.
#include <cstdint>
#include <string>

#include <kelvora/common/result.h>
#include <kelvora/shell/json.h>

namespace kelvora::shell {

struct OutboxArgs {
  std::string account;
  std::string text;          // add, set_draft
  std::int64_t id = 0;       // remove
  bool clear_draft = false;  // add
};

enum class OutboxOp { kAdd, kWaiting, kRemove, kSetDraft, kGetDraft };

// What `op` needs of `args`, or the reason it is refused.
Result<OutboxArgs> outbox_args(OutboxOp op, const Json& args);

}  // namespace kelvora::shell
