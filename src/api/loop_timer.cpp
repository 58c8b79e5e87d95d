#include "api/loop_timer.h"

#include <mutex>

#include "base/runtime.h"

namespace qv {

namespace {
std::mutex g_mu;
LoopAfter g_after;
}  // namespace

void loop_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  LoopAfter after;
  {
    std::lock_guard g(g_mu);
    after = g_after;
  }
  if (after) after(delay, std::move(fn));
  else spawn_after(delay, std::move(fn));
}

void set_loop_after(LoopAfter after) {
  std::lock_guard g(g_mu);
  g_after = std::move(after);
}

}  // namespace qv
