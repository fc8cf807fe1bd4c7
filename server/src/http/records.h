// The JSON shapes of the service's records, shared by the routes that return them.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "settings.h"
#include "sqlite.h"

namespace kelvora::http {

using nlohmann::json;

// SELECT list for transcript_json(), over "transcripts t LEFT JOIN categories c".
extern const char* const kTranscriptColumns;
json transcript_json(const db::Statement& row);

// SELECT list for task_json(), over "tasks".
extern const char* const kTaskColumns;
json task_json(const db::Statement& row);

// SELECT list for event_json(), over "calendar_events".
extern const char* const kEventColumns;
json event_json(const db::Statement& row);

std::optional<json> user_json(db::Database& db, std::int64_t user_id, const ServiceSettings& settings);
json brief_settings_json(db::Database& db, std::int64_t user_id);

// The transcript with its note (summary, tasks, calendar candidate) and its
// calendar event; nothing when the user has no such transcript.
std::optional<json> transcript_detail(db::Database& db, std::int64_t user_id, std::int64_t id);

bool calendar_connected(db::Database& db, std::int64_t user_id);
// The user's events that start on today's local date, earliest first.
json today_events(db::Database& db, std::int64_t user_id);

std::int64_t ai_used_this_month(db::Database& db, std::int64_t user_id);

}  // namespace kelvora::http
