// What the observer engine offers the rest of the program: its three threads,
// what the bridge last heard from the browser extension, and the synchronous
// commands on claims, learned places, the held context and the recap.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/app.h"
#include "core/clock.h"

namespace qv {

// The observer thread: one pass, then two seconds' sleep, forever.
void start_observer_thread(App app);
// The screen-text thread: 15 seconds' sleep, then one pass, forever.
void start_screen_text_thread(App app);
// The bridge thread on 127.0.0.1:47615; records BRIDGE_PORT_TAKEN when the
// port cannot be bound.
void start_bridge_thread(std::string bridge_key, const Clock& clock);
// Seconds since the browser extension last reported a tab; none before the
// first report.
std::optional<uint64_t> tab_age(const Clock& clock);
// The extension version last reported over the bridge, and how many seconds
// ago; none before the first report that carried one.
std::optional<std::pair<std::string, uint64_t>> extension_version(const Clock& clock);

// Each takes the state lock itself, answers at once, and spawns the end of a
// claim only after it released the lock.
Result<std::string> cmd_dismiss_suggestion(App app, std::string identity);
Result<std::string> cmd_stop_claim(App app, std::string identity);
Result<std::string> cmd_undo_claim(App app, std::string identity);
Result<std::string> cmd_get_recap(App app, std::optional<std::string> day);
Result<std::string> cmd_space_tasks(App app, std::string space_id);
Result<std::string> cmd_context_spaces(App app);
Result<std::string> cmd_learned_places(App app);
Result<std::string> cmd_forget_place(App app, std::string place);

}  // namespace qv
