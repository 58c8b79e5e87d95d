// Putting a server address and a device token in place, and keeping the held
// server context fresh: the settings save, the resync, the first fetch and
// the 15-minute refresh loop.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/app.h"
#include "base/clock.h"
#include "core/command_table.h"
#include "core/payloads.h"
#include "base/result.h"

namespace qv {

inline constexpr std::chrono::seconds CONTEXT_REFRESH_INTERVAL{900};

std::string server_locked_message();
// Trimmed of Unicode white space, then of every trailing "/".
std::string normalise_address(std::string_view address);
// Trimmed of Unicode white space.
std::string normalise_token(std::string_view token);

// The panel's views from outside the state: what the bridge last heard from
// the browser extension, and the viewer's state.
LiveViews live_views(const Clock& clock);

// The command bodies; each answers the panel state for window.
Result<std::string> save_settings(App app, std::string_view server, std::string_view token,
                                  std::string_view window);
Result<std::string> sync_context(App app, std::string_view window);
// One attempt of the refresh loop: fetch with the stored address and token,
// and install the answer when both are still the stored ones.
void refresh_context_once(App app);

// The loops and tasks started at start-up; none waits.
void start_context_refresh_loop(App app);
void start_initial_context_fetch(App app);
// The same as the windows' commands.
Result<std::string> cmd_save_settings(App app, CallerWindow window, std::string server, std::string token);
Result<std::string> cmd_sync_context(App app, CallerWindow window);

}  // namespace qv
