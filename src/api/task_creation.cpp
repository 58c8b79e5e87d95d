#include "api/task_creation.h"


#include "api/answer_members.h"
#include "api/client.h"
#include "core/credentials.h"
#include "base/unicode.h"

namespace qv {

nlohmann::json task_create_body(std::string_view space_id, std::string_view name) {
  nlohmann::json body = nlohmann::json::object();
  body["action"] = "create";
  body["name"] = name;
  body["spaceId"] = space_id;
  return body;
}

Result<CreatedTask> recap_create_task(App app, std::string_view space_id, std::string_view name_in) {
  std::string name(trim_unicode(name_in));
  if (name.empty()) return fail(std::string(GIVE_THE_TASK_A_NAME));
  Credentials stored = locked_credentials(*app.state);
  auto body = answered_body(
      send(*app.http, observer_post(stored, "/api/observer/task", request_body(task_create_body(space_id, name)))));
  if (!body) return fail(body.error());
  auto members = answer_members(*body, {"ref", "id"});
  if (!members) return fail(unexpected_answer_text("error decoding response body"));
  auto text_of = [&](std::string_view key) {
    auto it = members->find(key);
    if (it == members->end() || !std::holds_alternative<std::string>(it->second)) return std::string();
    return std::get<std::string>(it->second);
  };
  CreatedTask t{text_of("ref"), text_of("id")};
  if (t.id.empty()) return fail(unexpected_answer_text("the answer names no task id"));
  return t;
}

Result<std::string> cmd_recap_create_task(App app, std::string space_id, std::string name) {
  auto created = recap_create_task(app, space_id, name);
  if (!created) return fail(created.error());
  return compact_json(json::to_json(*created));
}

}  // namespace qv
