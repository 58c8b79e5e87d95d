// The asynchronous task runtime: a small pool of worker threads with timers.
// Tasks may block (server calls); nothing here ever blocks the caller.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace qv {

// Starts the pool once; later calls do nothing. spawn() starts it on demand.
void start_runtime(size_t threads = 4);
// Runs fn on the pool, without waiting.
void spawn(std::function<void()> fn);
// Runs fn on the pool once delay has passed, without waiting.
void spawn_after(std::chrono::milliseconds delay, std::function<void()> fn);
// Waits until every task started with spawn() has ended, or timeout passed;
// answers whether they ended. For tests that must not end while a task still
// touches what they own.
bool wait_for_tasks(std::chrono::milliseconds timeout);

}  // namespace qv
