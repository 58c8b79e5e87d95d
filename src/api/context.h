// Putting a server address and a device token in place, and keeping the held
// server context fresh: the settings save, the resync, the first fetch and
// the 15-minute refresh loop.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/result.h"

namespace qv {

inline constexpr std::chrono::seconds CONTEXT_REFRESH_INTERVAL{900};

std::string server_locked_message();
// Trimmed of Unicode white space, then of every trailing "/".
std::string normalise_address(std::string_view address);
// Trimmed of Unicode white space.
std::string normalise_token(std::string_view token);

// The command bodies, run on the calling thread (the cmd_* services spawn them).
Result<std::string> save_settings(App app, std::string_view server, std::string_view token,
                                  std::string_view window);
Result<std::string> sync_context(App app, std::string_view window);
// One attempt of the refresh loop: fetch with the stored address and token,
// and install the answer when both are still the stored ones.
void refresh_context_once(App app);

// The loops and tasks started at start-up; none waits.
void start_context_refresh_loop(App app);
void start_initial_context_fetch(App app);
// The command bodies on the task runtime; each answers exactly once through reply.
void cmd_save_settings(App app, std::string server, std::string token, std::string window, CommandReply reply);
void cmd_sync_context(App app, std::string window, CommandReply reply);

}  // namespace qv
