// The one source of time. Every reading of "now" goes through clock(); tests
// install a FakeClock. Wall time is for what is written or sent, monotonic time
// for ages, rate windows and expiries.
#pragma once

#include <atomic>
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

class SystemClock final : public Clock {
 public:
  uint64_t unix_seconds() const override;
  uint64_t unix_millis() const override;
  uint64_t monotonic_millis() const override;
};

// A settable clock for tests. Monotonic time only moves forward with advance().
class FakeClock final : public Clock {
 public:
  explicit FakeClock(uint64_t unix_secs = 1'760'000'000) : unix_ms_(unix_secs * 1000) {}
  uint64_t unix_seconds() const override { return unix_ms_.load() / 1000; }
  uint64_t unix_millis() const override { return unix_ms_.load(); }
  uint64_t monotonic_millis() const override { return mono_ms_.load(); }
  // Moves both clocks forward.
  void advance_seconds(uint64_t s) { advance_millis(s * 1000); }
  void advance_millis(uint64_t ms) {
    unix_ms_ += ms;
    mono_ms_ += ms;
  }
  // Steps the wall clock only (forwards or backwards), as a user or NTP would.
  void set_unix_seconds(uint64_t s) { unix_ms_ = s * 1000; }

 private:
  std::atomic<uint64_t> unix_ms_;
  std::atomic<uint64_t> mono_ms_{1'000'000};
};

// The process-wide clock: a SystemClock unless a test installed another.
const Clock& clock();
// Installs c as the process-wide clock (nullptr restores the system clock).
// The caller keeps c alive while it is installed.
void set_clock(const Clock* c);

inline uint64_t now_unix() { return clock().unix_seconds(); }
inline uint64_t now_mono_ms() { return clock().monotonic_millis(); }

}  // namespace qv
