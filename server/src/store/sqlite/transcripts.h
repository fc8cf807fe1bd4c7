// Writing a transcript together with its search text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sqlite.h"

namespace kelvora::store::sqlite {

// Inserts a transcript in status "pending_category"; call inside a transaction.
std::int64_t insert_transcript(Connection& db, std::int64_t user_id, const std::string& raw_text,
                               const std::string& source, const std::optional<std::string>& suggested_category,
                               const std::string& created_at);

// The ids of a user's transcripts, newest first, from position `offset`
// (0 is the newest) for at most `limit`: the same as ORDER BY id DESC
// LIMIT/OFFSET, without walking every entry before the offset.
std::vector<std::int64_t> newest_transcript_ids(Connection& db, std::int64_t user_id, std::int64_t offset,
                                                std::int64_t limit);

}  // namespace kelvora::store::sqlite
