#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kelvora::stt {

// Strict UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Removes characters with the Unicode White_Space property from both ends
// of valid UTF-8 text.
std::string_view trim_white_space(std::string_view text);

// Joins recognised segments with one space each, each trimmed, skipping
// segments that are not valid UTF-8; the whole result is trimmed again.
std::string join_segment_texts(std::span<const std::string_view> segments);

}  // namespace kelvora::stt
