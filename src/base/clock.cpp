#include "base/clock.h"

#include <chrono>

namespace qv {

namespace {
int64_t system_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
}  // namespace

uint64_t SystemClock::unix_seconds() const { return unix_millis() / 1000; }

uint64_t SystemClock::unix_millis() const {
  int64_t ms = system_millis();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

uint64_t SystemClock::monotonic_millis() const {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace qv
