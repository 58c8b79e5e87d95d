// A stand-in for the task runtime whose waits the test steps: every
// spawn_after is recorded and runs only when the test lets it, moving the fake
// clock on by its length; spawned tasks run on the runtime it wraps.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "base/runtime.h"
#include "support/doubles.h"

namespace qv {

class SteppedTimer final : public TaskRuntime {
 public:
  struct Wait {
    std::chrono::milliseconds delay;
    std::function<void()> fn;
  };

  SteppedTimer(FakeClock& clock, TaskRuntime& tasks) : clock_(clock), tasks_(tasks) {}
  SteppedTimer(const SteppedTimer&) = delete;
  SteppedTimer& operator=(const SteppedTimer&) = delete;

  void spawn(std::function<void()> fn) override { tasks_.spawn(std::move(fn)); }
  void spawn_after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    // Notified under the lock: a test may end, and the timer go, as soon
    // as the wait is seen.
    std::lock_guard g(mu_);
    waits_.push_back({delay, std::move(fn)});
    cv_.notify_all();
  }

  // The length of the oldest wait not yet run, once one is asked for.
  std::optional<std::chrono::seconds> next_wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock g(mu_);
    if (!cv_.wait_for(g, limit, [&] { return !waits_.empty(); })) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::seconds>(waits_.front().delay);
  }
  // Ends the oldest wait: the clock moves on by its length and its work runs
  // on the runtime.
  void fire() { spawn(take(true).fn); }
  // The oldest wait, taken without running it; the clock moves on by its
  // length only when asked.
  Wait take(bool advance_clock = false) {
    std::lock_guard g(mu_);
    Wait w = std::move(waits_.front());
    waits_.pop_front();
    if (advance_clock) clock_.advance_millis(static_cast<uint64_t>(w.delay.count()));
    return w;
  }
  size_t pending() {
    std::lock_guard g(mu_);
    return waits_.size();
  }

 private:
  FakeClock& clock_;
  TaskRuntime& tasks_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Wait> waits_;
};

}  // namespace qv
