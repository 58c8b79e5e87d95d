// A stand-in for the background loops' timer: every wait is recorded and
// runs only when the test lets it, moving the fake clock on by its length.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "api/loop_timer.h"
#include "base/runtime.h"
#include "support/doubles.h"

namespace qv {

class SteppedTimer {
 public:
  explicit SteppedTimer(FakeClock& clock) : clock_(clock) {
    set_loop_after([this](std::chrono::milliseconds d, std::function<void()> fn) {
      // Notified under the lock: a test may end, and the timer go, as soon
      // as the wait is seen.
      std::lock_guard g(mu_);
      waits_.push_back({d, std::move(fn)});
      cv_.notify_all();
    });
  }
  ~SteppedTimer() { set_loop_after(nullptr); }
  SteppedTimer(const SteppedTimer&) = delete;
  SteppedTimer& operator=(const SteppedTimer&) = delete;

  // The length of the oldest wait not yet run, once one is asked for.
  std::optional<std::chrono::seconds> next_wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock g(mu_);
    if (!cv_.wait_for(g, limit, [&] { return !waits_.empty(); })) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::seconds>(waits_.front().first);
  }
  // Ends the oldest wait: the clock moves on by its length and its work runs
  // on the runtime.
  void fire() {
    std::function<void()> fn;
    {
      std::lock_guard g(mu_);
      clock_.advance_millis(static_cast<uint64_t>(waits_.front().first.count()));
      fn = std::move(waits_.front().second);
      waits_.pop_front();
    }
    spawn(std::move(fn));
  }
  size_t pending() {
    std::lock_guard g(mu_);
    return waits_.size();
  }

 private:
  FakeClock& clock_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<std::chrono::milliseconds, std::function<void()>>> waits_;
};

}  // namespace qv
