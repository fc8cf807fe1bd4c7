// The JSON shapes of the service's records, shared by the routes that return them.
#pragma once

#include <nlohmann/json.hpp>

#include "settings.h"
#include "store/records.h"

namespace kelvora::http {

using nlohmann::json;

json transcript_json(const store::TranscriptRecord& transcript);
json task_json(const store::TaskRecord& task);
json event_json(const store::EventRecord& event);
json user_json(const store::UserRecord& user, const ServiceSettings& settings);
json brief_settings_json(const store::BriefSettings& brief);
// The transcript with its note (summary, tasks, calendar candidate) and its
// calendar event.
json transcript_detail_json(const store::TranscriptDetail& detail);

template <typename T>
json array_of(const std::vector<T>& records, json (*render)(const T&)) {
  json out = json::array();
  for (const auto& record : records) out.push_back(render(record));
  return out;
}

}  // namespace kelvora::http
