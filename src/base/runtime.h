// The asynchronous task runtime: tasks that may block (server calls) and the
// background loops' waits, run without ever blocking the caller. App carries
// the program's; tests hand in their own (a pool of their own, or a double
// whose waits they step).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace qv {

class TaskRuntime {
 public:
  virtual ~TaskRuntime() = default;
  // Runs fn on the runtime, without waiting.
  virtual void spawn(std::function<void()> fn) = 0;
  // Runs fn on the runtime once delay has passed, without waiting: the wait
  // of a background loop.
  virtual void spawn_after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
};

// A small pool of worker threads with timers.
class AsioRuntime final : public TaskRuntime {
 public:
  explicit AsioRuntime(size_t threads = 4);
  // Drops the tasks not yet begun and the waits not yet over, and waits for
  // the tasks running. The program's own is never destroyed: its threads end
  // with the process.
  ~AsioRuntime() override;
  AsioRuntime(const AsioRuntime&) = delete;
  AsioRuntime& operator=(const AsioRuntime&) = delete;

  void spawn(std::function<void()> fn) override;
  void spawn_after(std::chrono::milliseconds delay, std::function<void()> fn) override;
  // Waits until every task started with spawn() has ended, or timeout
  // passed; answers whether they ended.
  bool wait_for_tasks(std::chrono::milliseconds timeout);

 private:
  struct Pool;
  std::unique_ptr<Pool> pool_;
};

}  // namespace qv
