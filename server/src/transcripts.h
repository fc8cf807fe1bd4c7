// Writing a transcript together with its search text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sqlite.h"

namespace kelvora {

// Inserts a transcript in status "pending_category"; call inside a transaction.
std::int64_t insert_transcript(db::Database& db, std::int64_t user_id, const std::string& raw_text,
                               const std::string& source, const std::optional<std::string>& suggested_category,
                               const std::string& created_at);

}  // namespace kelvora
