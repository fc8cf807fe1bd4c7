/*
 * Turns store records into the JSON the routes send, without touching the store or keeping state.
 * The larger shapes are built from the smaller: a transcript's detail extends the plain transcript
 * and embeds its tasks and event, and a user embeds the brief settings. Absent optional values are
 * written as null so their keys stay present, except the morning brief time.
 */
#include "records.h"

namespace kelvora::http {

namespace {

template <typename T>
json optional_value(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

}  // namespace

json transcript_json(const store::TranscriptRecord& t) {
  json category = nullptr;
  if (t.category) category = json{{"id", t.category->id}, {"name", t.category->name}};
  return json{{"id", t.id},
              {"raw_text", t.raw_text},
              {"source", t.source},
              {"status", t.status},
              {"category", category},
              {"suggested_category", optional_value(t.suggested_category)},
              {"created_at", t.created_at},
              {"updated_at", t.updated_at}};
}

json task_json(const store::TaskRecord& task) {
  return json{{"id", task.id},         {"note_id", optional_value(task.note_id)},   {"content", task.content},
              {"status", task.status}, {"due_date", optional_value(task.due_date)}, {"created_at", task.created_at}};
}

json event_json(const store::EventRecord& event) {
  return json{{"id", event.id},       {"note_id", optional_value(event.note_id)},
              {"title", event.title}, {"start", event.start},
              {"end", event.end},     {"created_at", event.created_at}};
}

json brief_settings_json(const store::BriefSettings& brief) {
  json settings = json::object();
  // A cleared time is left out, as the pages expect for "not set".
  if (brief.morning_brief_time) settings["morning_brief_time"] = *brief.morning_brief_time;
  settings["continuous_listening_enabled"] = brief.continuous_listening_enabled;
  return settings;
}

// The AI limit is worked out from the plan and the service settings on each call, while the used
// count is read from the user's record.
json user_json(const store::UserRecord& user, const ServiceSettings& settings) {
  return json{{"id", user.id},
              {"name", user.name},
              {"email", user.email},
              {"provider", user.provider},
              {"calendar_connected", user.calendar_connected},
              {"created_at", user.created_at},
              {"entitlements",
               {{"plan", user.plan}, {"ai", {{"used", user.ai_used}, {"limit", ai_limit(user.plan, settings)}}}}},
              {"brief_settings", brief_settings_json(user.brief)}};
}

// Both extra keys are set to null first, so they are present even when there is no note and the
// function returns early. The event is looked at only when there is a note.
json transcript_detail_json(const store::TranscriptDetail& detail) {
  json out = transcript_json(detail.transcript);
  out["note"] = nullptr;
  out["calendarEvent"] = nullptr;
  if (!detail.note) return out;
  const store::NoteRecord& note = *detail.note;
  // `calendar_candidate` is held as JSON text and parsed here so that it nests as a value instead
  // of a quoted string. Text that does not parse makes `json::parse` throw, and no detail is
  // returned.
  out["note"] =
      json{{"id", note.id},
           {"summary", note.summary},
           {"tasks", array_of(note.tasks, task_json)},
           {"calendar_candidate", note.calendar_candidate ? json::parse(*note.calendar_candidate) : json(nullptr)},
           {"created_at", note.created_at}};
  if (detail.event) out["calendarEvent"] = event_json(*detail.event);
  return out;
}

}  // namespace kelvora::http
