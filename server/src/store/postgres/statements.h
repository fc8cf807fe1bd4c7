// Reading the service's records out of PostgreSQL rows, and the check that
// every write of a signed-in caller makes first in its own transaction.
#pragma once

#include <optional>

#include "store/postgres/pg.h"

#include "store/records.h"

namespace kelvora::store::postgres {

// SELECT list for transcript_row(), over "transcripts t LEFT JOIN categories c".
extern const char* const kTranscriptColumns;
TranscriptRecord transcript_row(const pg::Result& rows, int row);

// SELECT list for task_row(), over "tasks".
extern const char* const kTaskColumns;
TaskRecord task_row(const pg::Result& rows, int row);

// SELECT list for event_row(), over "calendar_events".
extern const char* const kEventColumns;
EventRecord event_row(const pg::Result& rows, int row);

std::optional<std::int64_t> authenticated_user(pg::Connection& conn, std::string_view access_token);
// Whether the session's token still signs in its user, locking the user's
// row: a user's writes take turns, and one that meets an account deletion
// waits for it and then finds the user gone.
bool lock_session(pg::Connection& conn, const Session& session);

std::optional<TranscriptDetail> transcript_detail(pg::Connection& conn, std::int64_t user_id, std::int64_t id);

}  // namespace kelvora::store::postgres
