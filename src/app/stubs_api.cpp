// Stands in for the server client until it is built: every command answers
// that it is not available, and the loops and tasks do nothing.
#include "core/services.h"

namespace qv {

namespace {
void not_yet(const CommandReply& reply) { reply(fail("This is not available in this build yet.")); }
}  // namespace

void start_update_check_loop(App) {}
void start_auto_file_loop(App) {}
void spawn_auto_file_pass(App) {}
void start_context_refresh_loop(App) {}
void start_initial_context_fetch(App) {}
void spawn_end_all_claims(App, bool) {}
void spawn_end_claim(App, std::string, std::string) {}
void spawn_auto_start_claim(App, std::string) {}
void spawn_quit(App app) { app.shell->exit(0); }

void cmd_save_settings(App, std::string, std::string, std::string, CommandReply reply) { not_yet(reply); }
void cmd_sync_context(App, std::string, CommandReply reply) { not_yet(reply); }
void cmd_accept_suggestion(App, std::string, CommandReply reply) { not_yet(reply); }
void cmd_file_day(App, std::string, CommandReply reply) { not_yet(reply); }
void cmd_recap_create_task(App, std::string, std::string, CommandReply reply) { not_yet(reply); }
void cmd_share_place(App, std::string, CommandReply reply) { not_yet(reply); }
void cmd_check_update(App, CommandReply reply) { not_yet(reply); }
void cmd_install_update(App, CommandReply reply) { not_yet(reply); }

}  // namespace qv
