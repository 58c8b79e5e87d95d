// A recording stand-in for what start-up starts in the other modules, so
// that start-up's order can be watched without the threads themselves. Hand
// one to App.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/modules.h"

namespace qv {

class FakeModules final : public Modules {
 public:
  void add(std::string s) {
    std::lock_guard g(mu_);
    log_.push_back(std::move(s));
  }
  // The starts so far ("start observer", "end_all scoped", ...), cleared.
  std::vector<std::string> take() {
    std::lock_guard g(mu_);
    auto out = std::move(log_);
    log_.clear();
    return out;
  }

  void start_update_check_loop(App) override;
  void start_auto_file_loop(App) override;
  void start_context_refresh_loop(App) override;
  void start_initial_context_fetch(App) override;
  void spawn_end_all_claims(App, bool scoped) override;

  void start_observer_thread(App) override;
  void start_screen_text_thread(App) override;
  void start_bridge_thread(App, std::string bridge_key) override;

  ViewerSender start_viewer(App, const std::filesystem::path&, const std::filesystem::path&) override;

 private:
  std::mutex mu_;
  std::vector<std::string> log_;
};

}  // namespace qv
