// The command layer: the one dispatcher through which both windows reach
// the core. Calls arrive only after the shell's permission check.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/app.h"

namespace qv {

struct CommandCall {
  std::string name;
  nlohmann::json args;  // the argument object
  std::string window;   // label of the calling window
  CommandReply reply;
};

// Answers false, without replying, for a name that is no command; otherwise
// true, and the reply has been sent or a task will send it.
bool invoke_handler(App app, CommandCall call);

}  // namespace qv
