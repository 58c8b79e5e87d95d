// run: the shell, its handlers and the configuration, in the order the
// program registers them, then setup and the event loop.
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "api/context.h"
#include "app/commands.h"
#include "app/startup.h"
#include "app/window_events.h"
#include "core/runtime.h"
#include "app/linked_modules.h"
#include "core/clock.h"
#include "platform/secrets.h"
#include "platform/linux/shell_gtk.h"
#include "platform/linux/single_instance.h"

namespace qv {

namespace {

constexpr size_t CONFIG_STACK = 8 * 1024 * 1024;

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

  static SystemClock clock;
  static LinkedModules modules;
  App app{};
  app.clock = &clock;
  app.secrets = &system_secret_store();
  app.modules = &modules;
  GtkShell::Handlers handlers;
  handlers.invoke = [&app](std::string name, std::string args_json, std::string window, CommandReply reply) {
    nlohmann::json args = nlohmann::json::parse(args_json, nullptr, false);
    if (args.is_discarded() || !args.is_object()) args = nlohmann::json::object();
    return invoke_handler(app, CommandCall{std::move(name), std::move(args), std::move(window), std::move(reply)});
  };
  handlers.close_requested = [&app](std::string_view window) { return hide_on_close(app, window); };
  handlers.before_exit = [&instance] { instance.release(); };

  std::optional<AppConfig> config;
  bool panicked = false;
  bool started = run_on_thread(CONFIG_STACK, "qv-config", [&] {
    try {
      config = context_thread_entry(ASSET_TABLE);
    } catch (...) {
      panicked = true;
    }
  });
  if (!started) fatal("unable to create thread with 8MiB stack");
  if (panicked || !config) fatal("the application configuration panicked during creation");

  if (!GtkShell::init()) fatal("error while running the observer: no display");
  GtkShell shell(*config, std::move(handlers));
  app.shell = &shell;
  start_runtime();

  SetupHooks hooks;
  hooks.resolve_data_dir = [] { return resolve_data_dir(); };
  hooks.build_tray = [&] {
    std::vector<GtkShell::MenuEntry> entries;
    for (const auto& e : TRAY_ENTRIES) entries.push_back({std::string(e.id), std::string(e.text)});
    return shell.build_tray(TRAY_ID, TRAY_TOOLTIP, entries, [&app](std::string_view id) { tray_menu_event(app, id); });
  };
  if (auto s = setup(app, hooks); !s) fatal("error while running the observer: " + s.error());

  instance.watch([&app] { focus_main_window(app); });
  shell.run();
  return 0;
}

}  // namespace qv
