// The scripts the shell puts into the top frame of every page. The bridge
// runs in an isolated script world, so the page never touches the native
// message channel itself; the page side only gets window.__QV__ with
// invoke(command, args) and listen(event, callback).
#pragma once

#include <string_view>

namespace qv {

// The isolated world and its message channel.
inline constexpr std::string_view BRIDGE_WORLD = "qv-bridge";
inline constexpr std::string_view BRIDGE_HANDLER = "qv";

extern const std::string_view BRIDGE_SCRIPT;  // isolated world
extern const std::string_view PAGE_SCRIPT;    // page world

}  // namespace qv
