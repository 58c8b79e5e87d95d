#include "api/not_built.h"

namespace qv {

namespace {
void not_built(const CommandReply& reply) { reply(fail(std::string(NOT_BUILT))); }
}  // namespace

void start_update_check_loop(App) {}
void start_auto_file_loop(App) {}
void spawn_auto_file_pass(App) {}

void cmd_file_day(App, std::string, CommandReply reply) { not_built(reply); }
void cmd_recap_create_task(App, std::string, std::string, CommandReply reply) { not_built(reply); }
void cmd_share_place(App, std::string, CommandReply reply) { not_built(reply); }
void cmd_check_update(App, CommandReply reply) { not_built(reply); }
void cmd_install_update(App, CommandReply reply) { not_built(reply); }

}  // namespace qv
