#include "support/fake_modules.h"

namespace qv {

void FakeModules::start_update_check_loop(App) { add("start update_check"); }
void FakeModules::start_auto_file_loop(App) { add("start auto_file"); }
void FakeModules::start_context_refresh_loop(App) { add("start context_refresh"); }
void FakeModules::start_initial_context_fetch(App) { add("start initial_context"); }
void FakeModules::spawn_end_all_claims(App, bool scoped) { add(scoped ? "end_all scoped" : "end_all"); }
void FakeModules::spawn_end_claim(App, std::string id, std::string reason) { add("end_claim " + id + " " + reason); }
void FakeModules::spawn_quit(App) { add("quit"); }

void FakeModules::cmd_save_settings(App, std::string server, std::string token, std::string window,
                                    CommandReply reply) {
  add("save_settings " + server + " " + token + " " + window);
  reply(std::string("null"));
}
void FakeModules::cmd_sync_context(App, std::string window, CommandReply reply) {
  add("sync_context " + window);
  reply(fail("Connect first."));
}
void FakeModules::cmd_accept_suggestion(App, std::string identity, CommandReply reply) {
  add("accept " + identity);
  reply(std::string("null"));
}
void FakeModules::cmd_file_day(App, std::string args, CommandReply reply) {
  add("file_day " + args);
  reply(std::string("3"));
}
void FakeModules::cmd_recap_create_task(App, std::string space, std::string name, CommandReply reply) {
  add("create_task " + space + " " + name);
  reply(std::string(R"({"ref":"T-1","id":"t1"})"));
}
void FakeModules::cmd_share_place(App, std::string place, CommandReply reply) {
  add("share " + place);
  reply(std::string(R"("Added for everyone.")"));
}
void FakeModules::cmd_check_update(App, CommandReply reply) {
  add("check_update");
  reply(std::string("null"));
}
void FakeModules::cmd_install_update(App, CommandReply reply) {
  add("install_update");
  reply(fail("No update is waiting. Check for updates first."));
}

void FakeModules::start_observer_thread(App) { add("start observer"); }
void FakeModules::start_screen_text_thread(App) { add("start screen_text"); }
void FakeModules::start_bridge_thread(App, std::string) { add("start bridge"); }
Result<std::string> FakeModules::cmd_dismiss_suggestion(App, std::string id) { return add("dismiss " + id), "null"; }
Result<std::string> FakeModules::cmd_stop_claim(App, std::string id) { return add("stop " + id), "null"; }
Result<std::string> FakeModules::cmd_undo_claim(App, std::string id) { return add("undo " + id), "null"; }
Result<std::string> FakeModules::cmd_get_recap(App, std::optional<std::string> day) {
  return add("recap " + day.value_or("<none>")), "null";
}
Result<std::string> FakeModules::cmd_space_tasks(App, std::string id) { return add("space_tasks " + id), "[]"; }
Result<std::string> FakeModules::cmd_context_spaces(App) { return add("context_spaces"), "[]"; }
Result<std::string> FakeModules::cmd_learned_places(App) { return add("learned_places"), "[]"; }
Result<std::string> FakeModules::cmd_forget_place(App, std::string place) { return add("forget " + place), "null"; }

ViewerSender FakeModules::start_viewer(App, const std::filesystem::path&, const std::filesystem::path&) {
  add("start viewer");
  auto q = std::make_shared<ViewerQueue>();
  q->close();
  return q;
}

}  // namespace qv
