// Putting a server address and a device token in place, and keeping the held
// server context fresh: the settings save, the resync, the first fetch and
// the 15-minute refresh loop.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/result.h"

namespace qv {

inline constexpr std::chrono::seconds CONTEXT_REFRESH_INTERVAL{900};

// Builds the compact JSON of the panel state for window (the caller holds the
// state lock). The command layer installs the real one at start-up; until then
// a small one stands in.
using PanelStateBuilder = std::function<std::string(AppState&, std::string_view window)>;
void set_panel_state_builder(PanelStateBuilder builder);
std::string panel_state_json(AppState& s, std::string_view window);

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

}  // namespace qv
