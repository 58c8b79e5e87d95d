// Start-up: setup prepares the data directory, loads every file, builds the
// application state and starts every thread and loop of the program, once,
// on the main thread.
#pragma once

#include <filesystem>
#include <functional>

#include "core/app.h"
#include "base/result.h"

namespace qv {

// What setup needs from the shell besides the Shell interface.
struct SetupHooks {
  std::function<Result<std::filesystem::path>()> resolve_data_dir;
  std::function<Status()> build_tray;
};

// $XDG_DATA_HOME (else ~/.local/share) joined with the identifier.
Result<std::filesystem::path> resolve_data_dir();

// Copies settings.json, corrections.json and the journals from the old
// data directory beside dir when dir holds no settings yet. A file that dir
// has already is never replaced.
void migrate_old_folder(const std::filesystem::path& dir);

// Fills app.state and app.pending and starts everything through app.modules,
// with app.shell, app.secrets and app.clock in place. An error ends start-up.
Status setup(App& app, const SetupHooks& hooks);

}  // namespace qv
