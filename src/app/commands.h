// The command layer: the program's command table, the one list of what the
// windows may call (who may call it, where it runs, its arguments and its
// handler), and the dispatcher through which both windows reach the core.
// The shell's grants are built from the same table, and calls arrive here
// only after its permission check.
#pragma once

#include <span>

#include "core/app.h"
#include "core/command_table.h"

namespace qv {

extern const std::span<const CommandEntry> COMMAND_TABLE;

// Answers false, without replying, for a name that is no command; otherwise
// true, and the reply has been sent or a task will send it.
bool invoke_handler(App app, CommandCall call) EXCLUDES(app.state->mutex);

}  // namespace qv
