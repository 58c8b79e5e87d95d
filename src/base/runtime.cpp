#include "base/runtime.h"

#include <asio.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qv {

namespace {

struct Runtime {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{asio::make_work_guard(io)};
  std::vector<std::thread> threads;
};

std::once_flag g_once;
// The count of spawned tasks not yet ended, under its own lock. Like the pool,
// it lives for the whole process: a task may still end while it exits.
struct TaskCount {
  std::mutex mu;
  std::condition_variable cv;
  size_t running = 0;
};
TaskCount& tasks() {
  static auto* t = new TaskCount();
  return *t;
}
Runtime* g_rt = nullptr;  // lives for the whole process

}  // namespace

void start_runtime(size_t threads) {
  std::call_once(g_once, [threads] {
    g_rt = new Runtime();
    for (size_t i = 0; i < (threads ? threads : 1); ++i) {
      g_rt->threads.emplace_back([] { g_rt->io.run(); });
      g_rt->threads.back().detach();
    }
  });
}

void spawn(std::function<void()> fn) {
  start_runtime();
  TaskCount& t = tasks();
  {
    std::lock_guard g(t.mu);
    ++t.running;
  }
  asio::post(g_rt->io, [fn = std::move(fn), &t] {
    fn();
    std::lock_guard g(t.mu);
    if (--t.running == 0) t.cv.notify_all();
  });
}

bool wait_for_tasks(std::chrono::milliseconds timeout) {
  TaskCount& t = tasks();
  std::unique_lock g(t.mu);
  return t.cv.wait_for(g, timeout, [&] { return t.running == 0; });
}

void spawn_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  start_runtime();
  auto timer = std::make_shared<asio::steady_timer>(g_rt->io, delay);
  timer->async_wait([timer, fn = std::move(fn)](const asio::error_code& ec) {
    if (!ec) fn();
  });
}

}  // namespace qv
