#pragma once
// Errors as values: a Result holds either a value or an Error with a message.
#include <string>
#include <utility>

#include "kelvora/result.h"

namespace shell {

struct Error {
  std::string message;
};

template <typename T>
using Result = kelvora::Result<T, Error>;

inline Result<void> success() { return {}; }
inline Error failure(std::string message) { return Error{std::move(message)}; }

}  // namespace shell
