#include "app/startup.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "base/clock.h"
#include "base/dates.h"
#include "base/files.h"
#include "core/day_files.h"
#include "core/modules.h"
#include "core/settings.h"
#include "platform/data_dir.h"

namespace qv {

namespace fs = std::filesystem;

Result<fs::path> resolve_data_dir() {
  auto base = user_data_base();
  if (!base) return fail(base.error());
  return *base / std::string(APP_IDENTIFIER);
}

namespace {

fs::path old_folder(const fs::path& dir) { return dir.parent_path() / std::string(OLD_APP_IDENTIFIER); }

bool has_parent(const fs::path& dir) { return !dir.parent_path().empty() && dir.parent_path() != dir; }

}  // namespace

void migrate_old_folder(Files& files, const fs::path& dir) {
  if (files.exists(dir / "settings.json") || !has_parent(dir)) return;
  const fs::path old = old_folder(dir);
  if (!files.exists(old / "settings.json")) return;
  (void)files.make_folders(dir);
  for (const auto& entry : files.list(old)) {
    const std::string& name = entry.name;
    if (name != "settings.json" && name != "corrections.json" && !name.starts_with("journal-")) continue;
    // Never over a file the new folder has: a second migration must not put
    // older journals or corrections over newer ones.
    if (files.exists(dir / name)) continue;
    if (auto bytes = files.read(old / name)) (void)files.replace(dir / name, *bytes);
  }
}

namespace {

// The owner of what setup makes for the rest of the process. Never destroyed:
// detached threads use it until the process ends.
struct ProcessLifetime {
  std::vector<std::unique_ptr<AppState>> states;
  std::vector<std::unique_ptr<PendingUpdate>> pending;
};

ProcessLifetime& process_lifetime() {
  static auto* owner = new ProcessLifetime();
  return *owner;
}

}  // namespace

Status setup(App& app, const SetupHooks& hooks) {
  auto dir = hooks.resolve_data_dir();
  if (!dir) return fail(dir.error());
  Files& files = *app.files;
  migrate_old_folder(files, *dir);
  // A write that a crash or a kill cut short leaves its temporary file.
  remove_leftover_temp_files(files, *dir);

  Settings settings = load_settings(files, *dir, *app.secrets);
  if (settings.bridge_key.empty()) {
    settings.bridge_key = random_hex_key(BRIDGE_KEY_DIGITS);
    (void)save_settings_file(files, *dir, settings, *app.secrets);  // the key serves this run all the same
  }
  BRIDGE_OBSERVING.store(settings.observing);

  prune_journals(files, *dir, *app.clock);
  if (has_parent(*dir)) prune_journals(files, old_folder(*dir), *app.clock);

  const std::string today = utc_day(*app.clock, 0);
  // Today's journal is written again by the tick: one that does not read is kept aside first.
  Journal journal = load_journal_for_writing(files, *dir, today);
  Corrections corrections = load_corrections(files, *dir);
  FiledDays filed = load_days_filed(files, *dir);
  Places places = load_places(files, *dir);
  drop_old_places(places, app.clock->unix_seconds());

  auto dir_again = hooks.resolve_data_dir();
  if (!dir_again) return fail(dir_again.error());
  ViewerSender viewer = app.modules->start_viewer(app, *dir_again, *dir_again);

  // The state lives as long as the process: its threads never end.
  AppState* state = process_lifetime().states.emplace_back(std::make_unique<AppState>()).get();
  std::string bridge_key;
  {
    MutexLock g(state->mutex);
    state->settings = std::move(settings);
    state->data_dir = *dir_again;
    state->current_day = today;
    state->journal = std::move(journal);
    state->user_corrections = std::move(corrections);
    state->filed_days = std::move(filed);
    state->known_places = std::move(places);
    state->viewer_tx = std::move(viewer);
    bridge_key = state->settings.bridge_key;
  }
  app.state = state;
  app.pending = process_lifetime().pending.emplace_back(std::make_unique<PendingUpdate>()).get();

  Modules& m = *app.modules;
  m.start_update_check_loop(app);
  m.start_auto_file_loop(app);
  m.start_bridge_thread(app, std::move(bridge_key));
  m.start_screen_text_thread(app);
  m.spawn_end_all_claims(app, true);
  if (auto t = hooks.build_tray(); !t) return fail(t.error());
  m.start_observer_thread(app);
  m.start_context_refresh_loop(app);
  m.start_initial_context_fetch(app);
  return {};
}

}  // namespace qv
