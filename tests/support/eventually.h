// Waiting in tests for what another thread or process does.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace qv {

// Polls cond every `every` until it holds or timeout passes; answers whether
// it held. Conditions that start processes want a longer `every`.
inline bool eventually(const std::function<bool()>& cond,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(5000),
                       std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace qv
