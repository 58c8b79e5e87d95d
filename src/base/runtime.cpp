#include "base/runtime.h"

#include <asio.hpp>
#include <condition_variable>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace qv {

struct AsioRuntime::Pool {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{asio::make_work_guard(io)};
  std::vector<std::thread> threads;
  // The count of spawned tasks not yet ended.
  Mutex mu;
  std::condition_variable ended;
  size_t running GUARDED_BY(mu) = 0;

  void task_ended() {
    MutexLock g(mu);
    if (--running == 0) ended.notify_all();
  }
};

AsioRuntime::AsioRuntime(size_t threads) : pool_(std::make_unique<Pool>()) {
  for (size_t i = 0; i < (threads ? threads : 1); ++i) pool_->threads.emplace_back([p = pool_.get()] { p->io.run(); });
}

AsioRuntime::~AsioRuntime() {
  pool_->guard.reset();
  pool_->io.stop();
  for (auto& t : pool_->threads) t.join();
}

void AsioRuntime::spawn(std::function<void()> fn) {
  Pool* p = pool_.get();
  {
    MutexLock g(p->mu);
    ++p->running;
  }
  asio::post(p->io, [fn = std::move(fn), p] {
    fn();
    p->task_ended();
  });
}

void AsioRuntime::spawn_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  auto timer = std::make_shared<asio::steady_timer>(pool_->io, delay);
  timer->async_wait([timer, fn = std::move(fn)](const asio::error_code& ec) {
    if (!ec) fn();
  });
}

bool AsioRuntime::wait_for_tasks(std::chrono::milliseconds timeout) {
  Pool* p = pool_.get();
  MutexLock g(p->mu);
  return p->mu.wait_until(p->ended, std::chrono::steady_clock::now() + timeout,
                          [p]() REQUIRES(p->mu) { return p->running == 0; });
}

}  // namespace qv
