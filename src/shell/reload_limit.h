// How soon a window whose web process ended may load its page again: at
// once, unless it has already done so RELOADS_PER_MINUTE times within the
// last minute; then when the oldest of those leaves the minute. A page that
// brings its process down every time is loaded a few times a minute, never
// in a tight loop, and never given up.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace qv {

inline constexpr size_t RELOADS_PER_MINUTE = 3;

class ReloadLimit {
 public:
  using Time = std::chrono::steady_clock::time_point;
  // The wait before the next reload, for a process that ended at now; the
  // reload is counted at the time it will happen.
  std::chrono::milliseconds next(Time now);

 private:
  std::deque<Time> recent_;  // reloads made or planned, oldest first
};

}  // namespace qv
