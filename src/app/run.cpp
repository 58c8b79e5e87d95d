#include "app/run.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/program.h"
#include "app/window_events.h"
#include "shell/linux/single_instance.h"

namespace qv {

namespace {

[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace

int run() {
  SingleInstance instance;
  auto role = SingleInstance::acquire(APP_IDENTIFIER, instance);
  if (!role) fatal("error while running the observer: " + role.error());
  if (*role == SingleInstance::Role::handed_over) return 0;

  ProgramOptions options;
  options.before_exit = [&instance] { instance.release(); };
  options.end_signals = true;
  auto program = start_program(std::move(options));
  if (!program) fatal(program.error());

  App app = (*program)->app();
  instance.watch([app] { focus_main_window(app); });
  (*program)->shell().run();
  return 0;
}

}  // namespace qv
