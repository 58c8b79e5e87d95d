#include "app/linked_modules.h"

#include "api/claims.h"
#include "api/context.h"
#include "api/filing.h"
#include "api/place_sharing.h"
#include "api/task_creation.h"
#include "api/quit.h"
#include "update/updates.h"
#include "engine/engine.h"
#include "viewer/service.h"

namespace qv {

void LinkedModules::start_update_check_loop(App app) { qv::start_update_check_loop(app); }
void LinkedModules::start_auto_file_loop(App app) { qv::start_auto_file_loop(app); }
void LinkedModules::start_context_refresh_loop(App app) { qv::start_context_refresh_loop(app); }
void LinkedModules::start_initial_context_fetch(App app) { qv::start_initial_context_fetch(app); }
void LinkedModules::spawn_end_all_claims(App app, bool scoped) { qv::spawn_end_all_claims(app, scoped); }
void LinkedModules::spawn_end_claim(App app, std::string identity, std::string reason) {
  qv::spawn_end_claim(app, std::move(identity), std::move(reason));
}
void LinkedModules::spawn_quit(App app) { qv::spawn_quit(app); }
void LinkedModules::cmd_save_settings(App app, std::string server, std::string token, std::string window,
                                      CommandReply reply) {
  qv::cmd_save_settings(app, std::move(server), std::move(token), std::move(window), std::move(reply));
}
void LinkedModules::cmd_sync_context(App app, std::string window, CommandReply reply) {
  qv::cmd_sync_context(app, std::move(window), std::move(reply));
}
void LinkedModules::cmd_accept_suggestion(App app, std::string identity, CommandReply reply) {
  qv::cmd_accept_suggestion(app, std::move(identity), std::move(reply));
}
void LinkedModules::cmd_file_day(App app, std::string args_json, CommandReply reply) {
  qv::cmd_file_day(app, std::move(args_json), std::move(reply));
}
void LinkedModules::cmd_recap_create_task(App app, std::string space_id, std::string name, CommandReply reply) {
  qv::cmd_recap_create_task(app, std::move(space_id), std::move(name), std::move(reply));
}
void LinkedModules::cmd_share_place(App app, std::string place, CommandReply reply) {
  qv::cmd_share_place(app, std::move(place), std::move(reply));
}
void LinkedModules::cmd_check_update(App app, CommandReply reply) { qv::cmd_check_update(app, std::move(reply)); }
void LinkedModules::cmd_install_update(App app, CommandReply reply) { qv::cmd_install_update(app, std::move(reply)); }

void LinkedModules::start_observer_thread(App app) { qv::start_observer_thread(app); }
void LinkedModules::start_screen_text_thread(App app) { qv::start_screen_text_thread(app); }
void LinkedModules::start_bridge_thread(App app, std::string bridge_key) {
  qv::start_bridge_thread(std::move(bridge_key), *app.clock);
}
std::optional<uint64_t> LinkedModules::tab_age(App app) { return qv::tab_age(*app.clock); }
std::optional<std::pair<std::string, uint64_t>> LinkedModules::extension_version(App app) {
  return qv::extension_version(*app.clock);
}
Result<std::string> LinkedModules::cmd_dismiss_suggestion(App app, std::string identity) {
  return qv::cmd_dismiss_suggestion(app, std::move(identity));
}
Result<std::string> LinkedModules::cmd_stop_claim(App app, std::string identity) {
  return qv::cmd_stop_claim(app, std::move(identity));
}
Result<std::string> LinkedModules::cmd_undo_claim(App app, std::string identity) {
  return qv::cmd_undo_claim(app, std::move(identity));
}
Result<std::string> LinkedModules::cmd_get_recap(App app, std::optional<std::string> day) {
  return qv::cmd_get_recap(app, std::move(day));
}
Result<std::string> LinkedModules::cmd_space_tasks(App app, std::string space_id) {
  return qv::cmd_space_tasks(app, std::move(space_id));
}
Result<std::string> LinkedModules::cmd_context_spaces(App app) { return qv::cmd_context_spaces(app); }
Result<std::string> LinkedModules::cmd_learned_places(App app) { return qv::cmd_learned_places(app); }
Result<std::string> LinkedModules::cmd_forget_place(App app, std::string place) {
  return qv::cmd_forget_place(app, std::move(place));
}

ViewerSender LinkedModules::start_viewer(App app, const std::filesystem::path& model_root,
                                         const std::filesystem::path& stats_dir) {
  return qv::start_viewer(model_root, stats_dir, *app.clock);
}
ViewerSnapshot LinkedModules::viewer_snapshot() { return qv::viewer_snapshot(); }

}  // namespace qv
