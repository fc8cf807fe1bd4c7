/*
 * Turns a page's JSON into typed arguments, reading just the fields the operation needs. The
 * account is checked first for each operation, and the first bad field ends the work with its
 * reason.
 */
#include <kelvora/outbox/outbox_args.h>

#include <kelvora/outbox/outbox_store.h>

namespace kelvora::shell {

namespace {

// Arguments that are not an object give null, the same as a missing field. The pointer refers into
// args and must not outlive it.
const Json* field(const Json& args, const char* name) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(name);
  return it == args.end() ? nullptr : &*it;
}

}  // namespace

Result<OutboxArgs> outbox_args(OutboxOp op, const Json& args) {
  OutboxArgs out;
  const Json* account = field(args, "account");
  // The type check must come before get_ref, which throws on a value that is not a string.
  if (!account || !account->is_string() || !acceptable_account(account->get_ref<const std::string&>())) {
    return failure("outbox: invalid account");
  }
  out.account = account->get<std::string>();
  if (op == OutboxOp::kAdd || op == OutboxOp::kSetDraft) {
    const Json* text = field(args, "text");
    if (!text || !text->is_string() || !acceptable_text(text->get_ref<const std::string&>())) {
      return failure("outbox: invalid text");
    }
    // A draft may be blank; for a note to add, the next check refuses text made only of spaces,
    // tabs and line breaks.
    out.text = text->get<std::string>();
    // A note of nothing is no note.
    if (op == OutboxOp::kAdd && out.text.find_first_not_of(" \t\r\n") == std::string::npos) {
      return failure("outbox: empty note");
    }
  }
  if (op == OutboxOp::kAdd) {
    const Json* clear = field(args, "clear_draft");
    // Leaving the field out means false, but an explicit null is refused.
    if (clear && !clear->is_boolean()) return failure("outbox: invalid clear_draft");
    out.clear_draft = clear && clear->get<bool>();
  }
  if (op == OutboxOp::kRemove) {
    const Json* id = field(args, "id");
    // A number written with a fraction, such as 1.0, is not an integer here.
    if (!id || !id->is_number_integer()) return failure("outbox: invalid id");
    out.id = id->get<std::int64_t>();
  }
  return out;
}

}  // namespace kelvora::shell
