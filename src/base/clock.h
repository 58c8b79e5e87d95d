// The one source of time. Every reading of "now" goes through the Clock that
// App holds (tests hand in their own). Wall time is for what is written or
// sent, monotonic time for ages, rate windows and expiries.
#pragma once

#include <cstdint>

namespace qv {

class Clock {
 public:
  virtual ~Clock() = default;
  // Whole seconds since 1970-01-01 UTC; 0 when the clock reads before 1970.
  virtual uint64_t unix_seconds() const = 0;
  // Milliseconds since 1970-01-01 UTC; 0 when the clock reads before 1970.
  virtual uint64_t unix_millis() const = 0;
  // Milliseconds on a clock that never steps backwards; its origin is arbitrary.
  virtual uint64_t monotonic_millis() const = 0;
};

// The time from then to now in the same unit; 0 when then is later (the wall
// clock stepped back).
constexpr uint64_t time_since(uint64_t now, uint64_t then) { return now > then ? now - then : 0; }

class SystemClock final : public Clock {
 public:
  uint64_t unix_seconds() const override;
  uint64_t unix_millis() const override;
  uint64_t monotonic_millis() const override;
};

}  // namespace qv
