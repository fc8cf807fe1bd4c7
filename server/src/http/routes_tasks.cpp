#include "records.h"
#include "routes.h"

namespace kelvora::http {

namespace {

bool is_task_status(const std::string& status) { return status == "pending" || status == "completed"; }

}  // namespace

void add_task_routes(Api& api) {
  // Newest notes' tasks first, each note's tasks in the order they were said.
  api.get("/tasks", [](Call& call) {
    std::string status = call.request.get_param_value("status");
    if (!status.empty() && !is_task_status(status)) {
      return invalid("status", "Durum pending ya da completed olmalı.");
    }
    auto rows = call.db.prepare(std::string("SELECT ") + kTaskColumns +
                                " FROM tasks WHERE user_id = ?1 AND (?2 = '' OR status = ?2)"
                                " ORDER BY coalesce(note_id, 0) DESC, id");
    rows.with(call.user_id, status);
    json tasks = json::array();
    while (rows.step()) tasks.push_back(task_json(rows));
    return Reply{200, tasks};
  });

  api.patch(R"(/tasks/(\d+))", [](Call& call) {
    auto id = call.path_id();
    auto status = string_field(call.body, "status");
    if (!status || !is_task_status(*status)) return invalid("status", "Durum pending ya da completed olmalı.");
    if (id) {
      call.db.prepare("UPDATE tasks SET status = ? WHERE id = ? AND user_id = ?")
          .with(*status, *id, call.user_id)
          .run();
    }
    if (!id || call.db.changes() == 0) return failure(404, "Görev bulunamadı.");
    auto row = call.db.prepare(std::string("SELECT ") + kTaskColumns + " FROM tasks WHERE id = ?");
    row.with(*id);
    row.step();
    return Reply{200, task_json(row)};
  });
}

}  // namespace kelvora::http
