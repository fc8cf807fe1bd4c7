#pragma once
// The core's three commands, matched byte for byte.
#include <optional>

#include "shell/invoke.h"

namespace kelvora {

// Returns nullopt for any other name: the shell then rejects the call as an
// unknown command.
std::optional<shell::Reply> dispatch_command(const shell::Invocation& call);

}  // namespace kelvora
