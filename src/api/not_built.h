// The server calls that this build does not have yet: updates. The commands
// answer NOT_BUILT and the loop does nothing. Each moves to its own header
// when it is built.
#pragma once

#include <string>
#include <string_view>

#include "core/app.h"

namespace qv {

inline constexpr std::string_view NOT_BUILT = "This is not available in this build yet.";

void start_update_check_loop(App app);
void cmd_check_update(App app, CommandReply reply);
void cmd_install_update(App app, CommandReply reply);

}  // namespace qv
