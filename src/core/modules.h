// What start-up, the command layer and the panel payloads reach in the other
// modules, as one object that App holds. The program's own (app/linked_modules.h)
// forwards each call to the module that offers it, named beside each group
// below; tests hand in a recording one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/app.h"
#include "core/payloads.h"
#include "core/viewer_queue.h"

namespace qv {

class Modules {
 public:
  virtual ~Modules() = default;

  // Server client and background tasks: api/context.h, api/claims.h,
  // api/quit.h, api/filing.h, api/task_creation.h, api/place_sharing.h and
  // api/updates.h.
  virtual void start_update_check_loop(App app) = 0;
  virtual void start_auto_file_loop(App app) = 0;
  virtual void start_context_refresh_loop(App app) = 0;
  virtual void start_initial_context_fetch(App app) = 0;
  virtual void spawn_end_all_claims(App app, bool scoped) = 0;
  virtual void spawn_end_claim(App app, std::string identity, std::string reason) = 0;
  virtual void spawn_quit(App app) = 0;
  virtual void cmd_save_settings(App app, std::string server, std::string token, std::string window,
                                 CommandReply reply) = 0;
  virtual void cmd_sync_context(App app, std::string window, CommandReply reply) = 0;
  virtual void cmd_accept_suggestion(App app, std::string identity, CommandReply reply) = 0;
  // dismissed, picks, clients and day as one JSON object.
  virtual void cmd_file_day(App app, std::string args_json, CommandReply reply) = 0;
  virtual void cmd_recap_create_task(App app, std::string space_id, std::string name, CommandReply reply) = 0;
  virtual void cmd_share_place(App app, std::string place, CommandReply reply) = 0;
  virtual void cmd_check_update(App app, CommandReply reply) = 0;
  virtual void cmd_install_update(App app, CommandReply reply) = 0;

  // Observer engine: observer/engine.h.
  virtual void start_observer_thread(App app) = 0;
  virtual void start_screen_text_thread(App app) = 0;
  virtual void start_bridge_thread(App app, std::string bridge_key) = 0;
  virtual std::optional<uint64_t> tab_age(App app) = 0;
  virtual std::optional<std::pair<std::string, uint64_t>> extension_version(App app) = 0;
  virtual Result<std::string> cmd_dismiss_suggestion(App app, std::string identity) = 0;
  virtual Result<std::string> cmd_stop_claim(App app, std::string identity) = 0;
  virtual Result<std::string> cmd_undo_claim(App app, std::string identity) = 0;
  virtual Result<std::string> cmd_get_recap(App app, std::optional<std::string> day) = 0;
  virtual Result<std::string> cmd_space_tasks(App app, std::string space_id) = 0;
  virtual Result<std::string> cmd_context_spaces(App app) = 0;
  virtual Result<std::string> cmd_learned_places(App app) = 0;
  virtual Result<std::string> cmd_forget_place(App app, std::string place) = 0;

  // On-device viewer: viewer/service.h.
  virtual ViewerSender start_viewer(App app, const std::filesystem::path& model_root,
                                    const std::filesystem::path& stats_dir) = 0;
  virtual ViewerSnapshot viewer_snapshot() = 0;
};

// The panel's views from outside the state, through app.modules.
inline LiveViews live_views(App app) {
  return {app.modules->tab_age(app), app.modules->extension_version(app), app.modules->viewer_snapshot()};
}

}  // namespace qv
