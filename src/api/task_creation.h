// Creating a task in a client space from the day review, when none of the
// space's open tasks fits a block of the day.
#pragma once

#include <string>
#include <string_view>

#include "core/app.h"
#include "core/payloads.h"
#include "base/result.h"

namespace qv {

inline constexpr std::string_view GIVE_THE_TASK_A_NAME = "Give the task a name.";

// {"action":"create","name","spaceId"}.
nlohmann::json task_create_body(std::string_view space_id, std::string_view name);
// The name is trimmed of Unicode white space; the space id goes as given. A
// 2xx answer without a task id is an error: a task that cannot be picked is
// no use to the panel.
Result<CreatedTask> recap_create_task(App app, std::string_view space_id, std::string_view name)
    EXCLUDES(app.state->mutex);
// The same as the panel's command: the task as {"ref","id"}.
Result<std::string> cmd_recap_create_task(App app, std::string space_id, std::string name) EXCLUDES(app.state->mutex);

}  // namespace qv
