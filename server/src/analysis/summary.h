#pragma once

#include <string>
#include <string_view>

namespace kelvora::analysis {

// The note's opening: its first sentence, and the second too when the first
// is short; cut to a readable length.
std::string summarize(std::string_view text);

}  // namespace kelvora::analysis
