// The application handle that commands and tasks carry: the state, the
// pending update and the shell. All three live for the whole process.
#pragma once

#include <functional>
#include <string>

#include "core/app_state.h"
#include "core/result.h"
#include "core/shell.h"

namespace qv {

struct App {
  AppState* state = nullptr;
  PendingUpdate* pending = nullptr;
  Shell* shell = nullptr;
};

// How a command answers: one compact JSON value ("null" when it has nothing
// to return), or the error text that the page shows unchanged. Called once.
using CommandReply = std::function<void(Result<std::string>)>;

}  // namespace qv
