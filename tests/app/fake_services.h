// Recording stand-ins for the other modules' services, so the command layer
// and start-up can be watched without them.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/services.h"

namespace qv::fake {

struct Calls {
  std::mutex mu;
  std::vector<std::string> log;  // "end_claim meeting pause", "end_all scoped", "start observer", ...
  std::optional<std::pair<std::string, uint64_t>> extension;
  std::optional<uint64_t> tab_age;
  ViewerSnapshot viewer{"missing", "", {}};

  void add(std::string s) {
    std::lock_guard g(mu);
    log.push_back(std::move(s));
  }
  std::vector<std::string> take() {
    std::lock_guard g(mu);
    auto out = std::move(log);
    log.clear();
    return out;
  }
};

Calls& calls();

}  // namespace qv::fake
