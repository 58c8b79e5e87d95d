// Recording stand-ins for the other modules, so that the command layer and
// start-up can be watched without them. Hand one to App.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/modules.h"

namespace qv {

class FakeModules final : public Modules {
 public:
  // What the views answer; set by the test.
  std::optional<std::pair<std::string, uint64_t>> extension;
  std::optional<uint64_t> tab;
  ViewerSnapshot viewer{"missing", "", {}};

  void add(std::string s) {
    std::lock_guard g(mu_);
    log_.push_back(std::move(s));
  }
  // The calls so far ("end_claim meeting pause", "end_all scoped", "start observer", ...), cleared.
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
  void spawn_end_claim(App, std::string identity, std::string reason) override;
  void spawn_quit(App) override;
  void cmd_save_settings(App, std::string server, std::string token, std::string window, CommandReply reply) override;
  void cmd_sync_context(App, std::string window, CommandReply reply) override;
  void cmd_accept_suggestion(App, std::string identity, CommandReply reply) override;
  void cmd_file_day(App, std::string args_json, CommandReply reply) override;
  void cmd_recap_create_task(App, std::string space_id, std::string name, CommandReply reply) override;
  void cmd_share_place(App, std::string place, CommandReply reply) override;
  void cmd_check_update(App, CommandReply reply) override;
  void cmd_install_update(App, CommandReply reply) override;

  void start_observer_thread(App) override;
  void start_screen_text_thread(App) override;
  void start_bridge_thread(App, std::string bridge_key) override;
  std::optional<uint64_t> tab_age(App) override { return tab; }
  std::optional<std::pair<std::string, uint64_t>> extension_version(App) override { return extension; }
  Result<std::string> cmd_dismiss_suggestion(App, std::string identity) override;
  Result<std::string> cmd_stop_claim(App, std::string identity) override;
  Result<std::string> cmd_undo_claim(App, std::string identity) override;
  Result<std::string> cmd_get_recap(App, std::optional<std::string> day) override;
  Result<std::string> cmd_space_tasks(App, std::string space_id) override;
  Result<std::string> cmd_context_spaces(App) override;
  Result<std::string> cmd_learned_places(App) override;
  Result<std::string> cmd_forget_place(App, std::string place) override;

  ViewerSender start_viewer(App, const std::filesystem::path&, const std::filesystem::path&) override;
  ViewerSnapshot viewer_snapshot() override { return viewer; }

 private:
  std::mutex mu_;
  std::vector<std::string> log_;
};

}  // namespace qv
