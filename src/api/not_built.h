// The server calls that this build does not have yet: day filing, task
// creation, place sharing and updates. The commands answer NOT_BUILT and the
// loops do nothing. Each moves to its own header when it is built.
#pragma once

#include <string>
#include <string_view>

#include "core/app.h"

namespace qv {

inline constexpr std::string_view NOT_BUILT = "This is not available in this build yet.";

void start_update_check_loop(App app);
void start_auto_file_loop(App app);
// One automatic filing pass (also run when a new UTC day begins).
void spawn_auto_file_pass(App app);

// dismissed, picks, clients and day as one JSON object.
void cmd_file_day(App app, std::string args_json, CommandReply reply);
void cmd_recap_create_task(App app, std::string space_id, std::string name, CommandReply reply);
void cmd_share_place(App app, std::string place, CommandReply reply);
void cmd_check_update(App app, CommandReply reply);
void cmd_install_update(App app, CommandReply reply);

}  // namespace qv
