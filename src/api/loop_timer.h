// When the background loops wait: on the runtime's timers, or on a test's,
// so that a loop's 900-second rhythm can be stepped without waiting for it.
#pragma once

#include <chrono>
#include <functional>

namespace qv {

using LoopAfter = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

// Runs fn on the runtime once delay has passed (or as the installed timer decides).
void loop_after(std::chrono::milliseconds delay, std::function<void()> fn);
// Installs the timer that loop_after uses; an empty one restores the runtime's.
void set_loop_after(LoopAfter after);

}  // namespace qv
