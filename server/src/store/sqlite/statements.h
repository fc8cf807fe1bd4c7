// Reading the service's records out of SQLite rows, and the checks that
// every write of a signed-in caller makes in its own transaction.
#pragma once

#include <optional>

#include "store/sqlite/sqlite.h"

#include "store/records.h"

namespace kelvora::store::sqlite {

// SELECT list for transcript_row(), over "transcripts t LEFT JOIN categories c".
extern const char* const kTranscriptColumns;
TranscriptRecord transcript_row(const db::Statement& row);

// SELECT list for task_row(), over "tasks".
extern const char* const kTaskColumns;
TaskRecord task_row(const db::Statement& row);

// SELECT list for event_row(), over "calendar_events".
extern const char* const kEventColumns;
EventRecord event_row(const db::Statement& row);

std::optional<std::int64_t> authenticated_user(db::Database& db, std::string_view access_token);
// Whether the session's token still signs in its user; asked inside the
// write's transaction, so an account deleted meanwhile is seen as gone.
bool still_signed_in(db::Database& db, const Session& session);

std::optional<TranscriptDetail> transcript_detail(db::Database& db, std::int64_t user_id, std::int64_t id);

}  // namespace kelvora::store::sqlite
