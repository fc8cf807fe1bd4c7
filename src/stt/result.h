#pragma once

#include <string>

#include "kelvora/result.h"

namespace kelvora::stt {

// A failure carried as a value: the message goes to the caller verbatim.
struct Error {
    std::string message;
};

template <typename T>
using Result = kelvora::Result<T, Error>;

}  // namespace kelvora::stt
