/*
 * Lists a user's tasks and changes the status of a single task. A status other than pending or
 * completed is refused before the store is asked, though the list also accepts none.
 */
#include "records.h"
#include "routes.h"

namespace kelvora::http {

namespace {

bool is_task_status(const std::string& status) { return status == "pending" || status == "completed"; }

}  // namespace

void add_task_routes(Api& api) {
  // Newest notes' tasks first, each note's tasks in the order they were said.
  api.get("/tasks", [](Call& call) {
    std::string status = call.request.param("status");
    // param gives "" for a missing status, so a missing and an empty one both reach the store as
    // "".
    if (!status.empty() && !is_task_status(status)) {
      return invalid("status", "Durum pending ya da completed olmalı.");
    }
    return Reply{200, array_of(call.store.tasks(call.user_id, status), task_json)};
  });

  api.patch(R"(/tasks/(\d+))", [](Call& call) {
    auto id = call.path_id();
    auto status = string_field(call.body, "status");
    if (!status || !is_task_status(*status)) return invalid("status", "Durum pending ya da completed olmalı.");
    // Comes after the status check, so a bad status is reported first even when the id is unusable
    // too.
    if (!id) return failure(404, "Görev bulunamadı.");
    auto task = call.store.set_task_status(call.session(), *id, *status);
    if (auto* refusal = std::get_if<store::Refusal>(&task)) return refused(*refusal, "Görev bulunamadı.");
    return Reply{200, task_json(std::get<store::TaskRecord>(task))};
  });
}

}  // namespace kelvora::http
