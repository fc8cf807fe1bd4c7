// The texts the PostgreSQL store's search compares by.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvora::store::postgres {

// The folded text as the trigram index reads it: NULs as U+FFFF, which no
// indexed search asks for; nothing when it is not UTF-8, so that only the
// byte comparison finds it.
std::optional<std::string> trigram_text(std::string_view folded);

// Whether the trigram index answers for `folded` exactly as a byte search
// would: UTF-8 without NUL or U+FFFF.
bool indexable(std::string_view folded);

// A LIKE pattern that matches the text anywhere, literally.
std::string contains_pattern(std::string_view text);

}  // namespace kelvora::store::postgres
