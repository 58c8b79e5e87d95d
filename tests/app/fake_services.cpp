#include "fake_services.h"

namespace qv {

namespace fake {
Calls& calls() {
  static Calls c;
  return c;
}
}  // namespace fake

using fake::calls;

void start_update_check_loop(App) { calls().add("start update_check"); }
void start_auto_file_loop(App) { calls().add("start auto_file"); }
void start_context_refresh_loop(App) { calls().add("start context_refresh"); }
void start_initial_context_fetch(App) { calls().add("start initial_context"); }
void spawn_end_all_claims(App, bool scoped) { calls().add(scoped ? "end_all scoped" : "end_all"); }
void spawn_end_claim(App, std::string id, std::string reason) { calls().add("end_claim " + id + " " + reason); }
void spawn_auto_start_claim(App, std::string id) { calls().add("auto_start " + id); }
void spawn_quit(App) { calls().add("quit"); }

void cmd_save_settings(App, std::string server, std::string token, std::string window, CommandReply reply) {
  calls().add("save_settings " + server + " " + token + " " + window);
  reply(std::string("null"));
}
void cmd_sync_context(App, std::string window, CommandReply reply) {
  calls().add("sync_context " + window);
  reply(fail("Connect first."));
}
void cmd_accept_suggestion(App, std::string identity, CommandReply reply) {
  calls().add("accept " + identity);
  reply(std::string("null"));
}
void cmd_file_day(App, std::string args, CommandReply reply) {
  calls().add("file_day " + args);
  reply(std::string("3"));
}
void cmd_recap_create_task(App, std::string space, std::string name, CommandReply reply) {
  calls().add("create_task " + space + " " + name);
  reply(std::string(R"({"ref":"T-1","id":"t1"})"));
}
void cmd_share_place(App, std::string place, CommandReply reply) {
  calls().add("share " + place);
  reply(std::string(R"("Added for everyone.")"));
}
void cmd_check_update(App, CommandReply reply) {
  calls().add("check_update");
  reply(std::string("null"));
}
void cmd_install_update(App, CommandReply reply) {
  calls().add("install_update");
  reply(fail("No update is waiting. Check for updates first."));
}

void start_observer_thread(App) { calls().add("start observer"); }
Result<std::string> cmd_dismiss_suggestion(App, std::string id) { return calls().add("dismiss " + id), "null"; }
Result<std::string> cmd_stop_claim(App, std::string id) { return calls().add("stop " + id), "null"; }
Result<std::string> cmd_undo_claim(App, std::string id) { return calls().add("undo " + id), "null"; }
Result<std::string> cmd_get_recap(App, std::optional<std::string> day) {
  return calls().add("recap " + day.value_or("<none>")), "null";
}
Result<std::string> cmd_space_tasks(App, std::string id) { return calls().add("space_tasks " + id), "[]"; }
Result<std::string> cmd_context_spaces(App) { return calls().add("context_spaces"), "[]"; }
Result<std::string> cmd_learned_places(App) { return calls().add("learned_places"), "[]"; }
Result<std::string> cmd_forget_place(App, std::string place) { return calls().add("forget " + place), "null"; }
void start_screen_text_thread(App) { calls().add("start screen_text"); }
void start_bridge_thread(std::string) { calls().add("start bridge"); }
std::optional<uint64_t> tab_age() { return calls().tab_age; }
std::optional<std::pair<std::string, uint64_t>> extension_version() { return calls().extension; }

ViewerSender start_viewer(const std::filesystem::path&, const std::filesystem::path&) {
  calls().add("start viewer");
  auto q = std::make_shared<ViewerQueue>();
  q->close();
  return q;
}
ViewerSnapshot viewer_snapshot() { return calls().viewer; }

SecretStore& system_secret_store() {
  static MemorySecretStore s;
  return s;
}

}  // namespace qv
