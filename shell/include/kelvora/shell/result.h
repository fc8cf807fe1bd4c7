#pragma once
// The shell answers with the project's one Result and Error.
#include <kelvora/common/result.h>

namespace kelvora::shell {

using kelvora::Error;
using kelvora::failure;
using kelvora::Result;
using kelvora::success;

}  // namespace kelvora::shell
