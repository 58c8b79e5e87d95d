// The application shell on GTK 3 and WebKitGTK 4.1: the configured windows
// with their web views, embedded pages from the asset table, the page script
// interface with the permission check on every call, events to the pages,
// the tray, the opener, and exit. Only this file's .cpp touches GTK.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/app.h"
#include "base/shell.h"
#include "shell/app_config.h"

namespace qv {

class GtkShell final : public Shell {
 public:
  struct Handlers {
    // A call that passed the permission check. Answers false for a name
    // that is no command; the shell then answers "Command {} not found".
    std::function<bool(std::string name, std::string args_json, std::string window, CommandReply reply)> invoke;
    // A close request; true refuses the close.
    std::function<bool(std::string_view window)> close_requested;
    // Runs just before the process ends or restarts itself.
    std::function<void()> before_exit;
  };
  struct Options {
    bool ephemeral = false;  // keep no web data on disk (tests)
  };

  // Initialises GTK; false without a display.
  static bool init();

  // GTK must be initialised. Creates every window of the configuration and
  // starts loading its page.
  GtkShell(const AppConfig& config, Handlers handlers, Options options);
  GtkShell(const AppConfig& config, Handlers handlers) : GtkShell(config, std::move(handlers), Options{}) {}
  ~GtkShell() override;

  void show_window(std::string_view label) override;
  void focus_window(std::string_view label) override;
  void hide_window(std::string_view label) override;
  void emit_to(std::string_view label, std::string_view event, std::string payload_json) override;
  Status open_url(std::string_view url) override;
  void exit(int code) override;
  void restart() override;

  struct MenuEntry {
    std::string id;
    std::string text;
  };
  // The tray icon with the default window icon as its image.
  Status build_tray(std::string_view id, std::string_view tooltip, std::span<const MenuEntry> entries,
                    std::function<void(std::string_view id)> on_menu);

  // Runs handler on the GTK thread for each SIGTERM, SIGINT and SIGHUP
  // (logout, shutdown, kill) instead of letting them end the process.
  void on_end_signals(std::function<void()> handler);

  // Runs the event loop until quit().
  void run();
  void quit();

  // What tests look at.
  bool is_visible(std::string_view label) const;
  bool page_loaded(std::string_view label) const;
  unsigned finished_loads(std::string_view label) const;
  // How often the window's web process has ended (its page is then loaded
  // again, and the embedded pages get obs://reloaded).
  unsigned web_process_ends(std::string_view label) const;
  std::string page_address(std::string_view label) const;
  void load(std::string_view label, std::string_view address);
  // Runs script in the page's own world; done gets the JSON of its value
  // (a promise is awaited) or the error text.
  void evaluate(std::string_view label, std::string_view script, std::function<void(Result<std::string>)> done);
  // Asks the window manager to close the window, as its close button does.
  void request_close(std::string_view label);
  // Sets the window's size (never below its smallest size).
  void resize(std::string_view label, int width, int height);
  // Writes a PNG of the page as the view draws it: the whole page, or only
  // what the window shows of it; done gets the error text when it could not.
  void snapshot(std::string_view label, std::string path, std::function<void(Status)> done, bool whole_page = true);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Runs fn on a new thread with a stack of stack_bytes and the given name,
// and waits for it. False when the thread could not be made.
bool run_on_thread(size_t stack_bytes, const char* name, const std::function<void()>& fn);

// Ends the process at once with code, as the program's quit does: what is
// buffered is written out and, in a sanitizer build, the leak check that
// _exit would skip runs first.
[[noreturn]] void end_process(int code);

}  // namespace qv
