#include "core/clock.h"

#include <chrono>

namespace qv {

namespace {
SystemClock g_system;
std::atomic<const Clock*> g_clock{&g_system};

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

const Clock& clock() { return *g_clock.load(std::memory_order_acquire); }

void set_clock(const Clock* c) { g_clock.store(c ? c : &g_system, std::memory_order_release); }

}  // namespace qv
