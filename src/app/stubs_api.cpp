// Stands in for the parts of the server client still to come (updates, day
// filing, task creation, place sharing): the commands answer that they are
// not available, and the loops do nothing.
#include "core/services.h"

namespace qv {

namespace {
void not_yet(const CommandReply& reply) { reply(fail("This is not available in this build yet.")); }
}  // namespace

void start_update_check_loop(App) {}
void start_auto_file_loop(App) {}
void spawn_auto_file_pass(App) {}

void cmd_file_day(App, std::string, CommandReply reply) { not_yet(reply); }
void cmd_recap_create_task(App, std::string, std::string, CommandReply reply) { not_yet(reply); }
void cmd_share_place(App, std::string, CommandReply reply) { not_yet(reply); }
void cmd_check_update(App, CommandReply reply) { not_yet(reply); }
void cmd_install_update(App, CommandReply reply) { not_yet(reply); }

}  // namespace qv
