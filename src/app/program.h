// The program as run() starts it: the application configuration built on
// its own thread, the shell with its windows and handlers, the facilities
// and modules in App, and setup. Tests start the same program to drive its
// real windows.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/app.h"
#include "base/result.h"
#include "core/settings.h"
#include "update/linux/installer_linux.h"
#include "shell/linux/shell_gtk.h"

namespace qv {

struct ProgramOptions {
  std::string server{DEFAULT_SERVER};  // the service whose pages `main` shows
  SecretStore* secrets = nullptr;      // the system's credential store when none
  bool ephemeral = false;              // keep no web data on disk
  bool tray = true;
  // SIGTERM, SIGINT and SIGHUP run the tray's Quit (the real program only).
  bool end_signals = false;
  std::function<void()> before_exit;
};

class Program {
 public:
  App& app() { return app_; }
  GtkShell& shell() { return *shell_; }

 private:
  friend Result<std::unique_ptr<Program>> start_program(ProgramOptions options);
  App app_{};
  std::unique_ptr<GtkShell> shell_;
  UpdaterConfig updater_;
  LinuxInstaller installer_;
};

// Everything up to the event loop, on the calling thread, which then runs
// the loop. An error is the text the program ends with.
Result<std::unique_ptr<Program>> start_program(ProgramOptions options);

}  // namespace qv
