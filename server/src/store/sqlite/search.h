// Note search: which of a user's notes hold a folded search text, newest
// first. Texts of three characters or more go through the trigram index while
// they match few notes; the rest, texts found in many notes and texts the
// index could answer differently, read all the user's texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sqlite.h"

namespace kelvora::store::sqlite {

// The index query (a quoted phrase) that finds exactly the texts holding
// `folded` as bytes; nothing when the index cannot: fewer than three
// characters, a NUL or U+FFFF, or bytes that are not valid UTF-8.
std::optional<std::string> trigram_phrase(std::string_view folded);

// Ids of the user's transcripts whose folded text holds `folded`, newest first.
std::vector<std::int64_t> matching_transcripts(Connection& db, std::int64_t user_id, std::string_view folded);

// The same answer from a pass over all the user's texts, without the index.
std::vector<std::int64_t> scan_transcripts(Connection& db, std::int64_t user_id, std::string_view folded);

}  // namespace kelvora::store::sqlite
