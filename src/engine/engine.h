// What the observer engine offers the rest of the program: the observer
// thread and the synchronous commands on claims, learned places, the held
// context and the recap. (The senses start their own threads: senses/ocr.h,
// senses/bridge.h.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/app.h"
#include "base/clock.h"

namespace qv {

// The observer thread: one pass, then two seconds' sleep, forever.
void start_observer_thread(App app);

// Each takes the state lock itself, answers at once, and spawns the end of a
// claim only after it released the lock.
Result<std::string> cmd_dismiss_suggestion(App app, std::string identity) EXCLUDES(app.state->mutex);
Result<std::string> cmd_stop_claim(App app, std::string identity) EXCLUDES(app.state->mutex);
Result<std::string> cmd_undo_claim(App app, std::string identity) EXCLUDES(app.state->mutex);
Result<std::string> cmd_get_recap(App app, std::optional<std::string> day) EXCLUDES(app.state->mutex);
Result<std::string> cmd_space_tasks(App app, std::string space_id) EXCLUDES(app.state->mutex);
Result<std::string> cmd_context_spaces(App app) EXCLUDES(app.state->mutex);
Result<std::string> cmd_learned_places(App app) EXCLUDES(app.state->mutex);
Result<std::string> cmd_forget_place(App app, std::string place) EXCLUDES(app.state->mutex);

}  // namespace qv
