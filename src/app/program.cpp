#include "app/program.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "api/quit.h"
#include "app/commands.h"
#include "app/linked_modules.h"
#include "app/startup.h"
#include "app/window_events.h"
#include "base/clock.h"
#include "base/runtime.h"
#include "platform/desktop.h"
#include "platform/http.h"
#include "platform/secrets.h"
#include "platform/system_files.h"
#include "viewer/service.h"

namespace qv {

namespace {

constexpr size_t CONFIG_STACK = 8 * 1024 * 1024;

}  // namespace

Result<std::unique_ptr<Program>> start_program(ProgramOptions options) {
  static SystemClock clock;
  static LinkedModules modules;
  // Never destroyed: detached threads use them until the process ends.
  static const Http* http = new Http();
  static ViewerOutputs* viewer = new ViewerOutputs();
  std::unique_ptr<Program> program(new Program());
  App& app = program->app_;
  app.clock = &clock;
  app.secrets = options.secrets ? options.secrets : &system_secret_store();
  app.files = &system_files();
  app.desktop = &system_desktop();
  app.modules = &modules;
  app.http = http;
  app.viewer = viewer;
  GtkShell::Handlers handlers;
  handlers.invoke = [&app](std::string name, std::string args_json, std::string window, CommandReply reply) {
    nlohmann::json args = nlohmann::json::parse(args_json, nullptr, false);
    if (args.is_discarded() || !args.is_object()) args = nlohmann::json::object();
    return invoke_handler(app, CommandCall{std::move(name), std::move(args), std::move(window), std::move(reply)});
  };
  handlers.close_requested = [&app](std::string_view window) { return hide_on_close(app, window); };
  handlers.before_exit = std::move(options.before_exit);

  std::optional<AppConfig> config;
  bool panicked = false;
  bool started = run_on_thread(CONFIG_STACK, "qv-config", [&] {
    try {
      config = options.server == DEFAULT_SERVER ? context_thread_entry(ASSET_TABLE, COMMAND_TABLE)
                                                : generated_context(ASSET_TABLE, COMMAND_TABLE, options.server);
    } catch (...) {
      panicked = true;
    }
  });
  if (!started) return fail("unable to create thread with 8MiB stack");
  if (panicked || !config) return fail("the application configuration panicked during creation");

  if (!GtkShell::init()) return fail("error while running the observer: no display");
  program->shell_ = std::make_unique<GtkShell>(*config, std::move(handlers), GtkShell::Options{options.ephemeral});
  GtkShell& shell = *program->shell_;
  app.shell = &shell;
  // Logout, shutdown and kill end the program as the tray's Quit does: the
  // day is saved and the running claims end, within the same bound. Taken
  // over before the windows can show; handled by the event loop, so only
  // once setup has made everything the Quit needs.
  if (options.end_signals)
    shell.on_end_signals([&app, quitting = false]() mutable {
      if (std::exchange(quitting, true)) return;
      spawn_quit(app);
    });
  program->updater_ = config->updater;
  app.updater = &program->updater_;
  app.installer = &program->installer_;
  static AsioRuntime* runtime = new AsioRuntime();  // never destroyed either
  app.runtime = runtime;

  SetupHooks hooks;
  hooks.resolve_data_dir = [] { return resolve_data_dir(); };
  hooks.build_tray = [&shell, &app, tray = options.tray]() -> Status {
    if (!tray) return {};
    std::vector<GtkShell::MenuEntry> entries;
    for (const auto& e : TRAY_ENTRIES) entries.push_back({std::string(e.id), std::string(e.text)});
    return shell.build_tray(TRAY_ID, TRAY_TOOLTIP, entries, [&app](std::string_view id) { tray_menu_event(app, id); });
  };
  if (auto s = setup(app, hooks); !s) return fail("error while running the observer: " + s.error());
  return program;
}

}  // namespace qv
