#include "api/not_built.h"

namespace qv {

namespace {
void not_built(const CommandReply& reply) { reply(fail(std::string(NOT_BUILT))); }
}  // namespace

void start_update_check_loop(App) {}

void cmd_check_update(App, CommandReply reply) { not_built(reply); }
void cmd_install_update(App, CommandReply reply) { not_built(reply); }

}  // namespace qv
