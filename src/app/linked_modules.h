// The program's own modules behind the Modules interface: each call goes to
// the module header named beside it in core/modules.h.
#pragma once

#include "core/modules.h"

namespace qv {

class LinkedModules final : public Modules {
 public:
  void start_update_check_loop(App app) override;
  void start_auto_file_loop(App app) override;
  void start_context_refresh_loop(App app) override;
  void start_initial_context_fetch(App app) override;
  void spawn_end_all_claims(App app, bool scoped) override;
  void spawn_end_claim(App app, std::string identity, std::string reason) override;
  void spawn_quit(App app) override;
  void cmd_save_settings(App app, std::string server, std::string token, std::string window,
                         CommandReply reply) override;
  void cmd_sync_context(App app, std::string window, CommandReply reply) override;
  void cmd_accept_suggestion(App app, std::string identity, CommandReply reply) override;
  void cmd_file_day(App app, std::string args_json, CommandReply reply) override;
  void cmd_recap_create_task(App app, std::string space_id, std::string name, CommandReply reply) override;
  void cmd_share_place(App app, std::string place, CommandReply reply) override;
  void cmd_check_update(App app, CommandReply reply) override;
  void cmd_install_update(App app, CommandReply reply) override;

  void start_observer_thread(App app) override;
  void start_screen_text_thread(App app) override;
  void start_bridge_thread(App app, std::string bridge_key) override;
  std::optional<uint64_t> tab_age(App app) override;
  std::optional<std::pair<std::string, uint64_t>> extension_version(App app) override;
  Result<std::string> cmd_dismiss_suggestion(App app, std::string identity) override;
  Result<std::string> cmd_stop_claim(App app, std::string identity) override;
  Result<std::string> cmd_undo_claim(App app, std::string identity) override;
  Result<std::string> cmd_get_recap(App app, std::optional<std::string> day) override;
  Result<std::string> cmd_space_tasks(App app, std::string space_id) override;
  Result<std::string> cmd_context_spaces(App app) override;
  Result<std::string> cmd_learned_places(App app) override;
  Result<std::string> cmd_forget_place(App app, std::string place) override;

  ViewerSender start_viewer(App app, const std::filesystem::path& model_root,
                            const std::filesystem::path& stats_dir) override;
  ViewerSnapshot viewer_snapshot() override;
};

}  // namespace qv
