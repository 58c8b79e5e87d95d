// Start-up against a real data folder: a fresh one, and one beside an old
// folder to migrate from.
#include <gtest/gtest.h>

#include <filesystem>

#include "api/quit.h"
#include "app/startup.h"
#include "app/window_events.h"
#include "base/dates.h"
#include "platform/http.h"
#include "platform/system_files.h"
#include "support/doubles.h"
#include "support/eventually.h"
#include "support/fake_modules.h"
#include "support/temp_dir.h"

using namespace qv;
namespace fs = std::filesystem;

namespace {

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = root.path() / "app.pelmorin.desktop";
    old = root.path() / "app.pelmorin.observer";
    hooks.resolve_data_dir = [this]() -> Result<fs::path> { return dir; };
    hooks.build_tray = [this]() -> Status {
      modules.add("tray");
      return tray_result;
    };
  }
  void put(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    ASSERT_TRUE(write_file_atomic(files, p, text));
  }
  std::string get(const fs::path& p) { return files.read(p).value_or("<missing>"); }
  // What setup starts from: the facilities, no state yet.
  App fresh_app() {
    return App{.shell = &shell, .secrets = &store, .clock = &clock, .modules = &modules, .files = &files};
  }

  Files& files = system_files();
  test::TempDir root{"qv-start"};
  fs::path dir, old;
  MemorySecretStore store;
  RecordingShell shell;
  SystemClock clock;
  FakeModules modules;
  SetupHooks hooks;
  Status tray_result;
};

TEST_F(Startup, FreshFolderGetsABridgeKeyAndEverythingStartsInOrder) {
  App app = fresh_app();
  ASSERT_TRUE(setup(app, hooks));
  ASSERT_NE(app.state, nullptr);
  ASSERT_NE(app.pending, nullptr);
  std::string key;
  {
    MutexLock g(app.state->mutex);
    key = app.state->settings.bridge_key;
    EXPECT_EQ(app.state->current_day, utc_day(clock, 0));
    EXPECT_EQ(app.state->data_dir, dir);
    EXPECT_TRUE(app.state->viewer_tx.has_value());
  }
  EXPECT_EQ(key.size(), 24u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(store.entries().at("bridge-key"), key);
  EXPECT_NE(get(dir / "settings.json").find("\"bridge_key\": \"\""), std::string::npos);  // never in the file
  // No token yet; the end-all service itself declines without one.
  EXPECT_EQ(modules.take(),
            (std::vector<std::string>{"start viewer", "start update_check", "start auto_file", "start bridge",
                                      "start screen_text", "end_all scoped", "tray", "start observer",
                                      "start context_refresh", "start initial_context"}));
  // A second start keeps the key.
  App again = fresh_app();
  ASSERT_TRUE(setup(again, hooks));
  MutexLock h(again.state->mutex);
  EXPECT_EQ(again.state->settings.bridge_key, key);
}

TEST_F(Startup, FailuresEndStartUp) {
  App app = fresh_app();
  hooks.resolve_data_dir = []() -> Result<fs::path> { return fail("no home"); };
  EXPECT_EQ(setup(app, hooks).error(), "no home");
  EXPECT_TRUE(modules.take().empty());

  hooks.resolve_data_dir = [this]() -> Result<fs::path> { return dir; };
  tray_result = fail("The tray icon could not be made.");
  EXPECT_EQ(setup(app, hooks).error(), "The tray icon could not be made.");
  auto log = modules.take();
  EXPECT_EQ(log.back(), "tray");  // nothing after the tray was started
}

TEST_F(Startup, MigratesOnlySettingsCorrectionsAndJournals) {
  const std::string today = utc_day(clock, 0);
  put(old / "settings.json", R"({"server":"https://old.test","token":"","observing":true})");
  put(old / "corrections.json", "[]");
  put(old / ("journal-" + today + ".json"), R"({"app:x":{"label":"X","kind":"app","task_id":"","space_id":"","secs":60}})");
  put(old / "journal-notes.txt", "kept because of its name");
  put(old / "days-filed.json", "{}");
  put(old / "places.json", "{}");
  put(old / ("decisions-" + today + ".log"), "00:00:00 x\n");
  put(old / "journal-1999-01-01.json", "{}");  // older than 90 days: pruned in the old folder too

  App app = fresh_app();
  ASSERT_TRUE(setup(app, hooks));
  MutexLock g(app.state->mutex);
  EXPECT_EQ(app.state->settings.server, "https://old.test");
  EXPECT_TRUE(app.state->settings.observing);
  EXPECT_TRUE(BRIDGE_OBSERVING);
  EXPECT_EQ(app.state->journal.at("app:x").secs, 60u);
  EXPECT_TRUE(fs::exists(dir / "journal-notes.txt"));
  EXPECT_TRUE(fs::exists(dir / "corrections.json"));
  for (const char* not_copied : {"days-filed.json", "places.json"}) EXPECT_FALSE(fs::exists(dir / not_copied));
  EXPECT_FALSE(fs::exists(dir / ("decisions-" + today + ".log")));
  EXPECT_FALSE(fs::exists(old / "journal-1999-01-01.json"));
  EXPECT_TRUE(fs::exists(old / "settings.json"));  // the old folder stays
  BRIDGE_OBSERVING = false;
}

TEST_F(Startup, MigrationNeverReplacesNewerFiles) {
  const std::string today = utc_day(clock, 0);
  put(old / "settings.json", R"({"server":"https://old.test","token":"","observing":false})");
  put(old / ("journal-" + today + ".json"), "{}");
  put(old / "corrections.json", "[]");
  // The new folder lost its settings but kept a newer journal and corrections.
  const std::string newer = R"({"app:y":{"label":"Y","kind":"app","task_id":"","space_id":"","secs":900}})";
  const std::string corr = R"([{"space_id":"s","client":"C","app":"a","title":"t","at":5}])";
  put(dir / ("journal-" + today + ".json"), newer);
  put(dir / "corrections.json", corr);
  migrate_old_folder(files, dir);
  EXPECT_EQ(get(dir / ("journal-" + today + ".json")), newer);
  EXPECT_EQ(get(dir / "corrections.json"), corr);
  EXPECT_TRUE(fs::exists(dir / "settings.json"));

  // With settings present nothing moves, even journals the new folder lacks.
  put(old / "journal-2000-01-02.json", "{}");
  migrate_old_folder(files, dir);
  EXPECT_FALSE(fs::exists(dir / "journal-2000-01-02.json"));
}

TEST_F(Startup, OldFolderWithoutSettingsIsNotMigrated) {
  put(old / ("journal-" + utc_day(clock, 0) + ".json"), "{}");
  migrate_old_folder(files, dir);
  EXPECT_FALSE(fs::exists(dir / ("journal-" + utc_day(clock, 0) + ".json")));
}

TEST_F(Startup, DropsPlacesUnseenForSixtyDays) {
  uint64_t now = static_cast<uint64_t>(std::time(nullptr));
  put(dir / "places.json",
      R"({"web:old":{"space_id":"s","agreed":2,"unsure":0,"mixed":false,"last_at":)" +
          std::to_string(now - 5'184'000 - 100) +
          R"(},"web:new":{"space_id":"s","agreed":2,"unsure":0,"mixed":false,"last_at":)" + std::to_string(now - 10) +
          "}}");
  put(dir / "corrections.json", "not json");
  App app = fresh_app();
  ASSERT_TRUE(setup(app, hooks));
  MutexLock g(app.state->mutex);
  EXPECT_EQ(app.state->known_places.size(), 1u);
  EXPECT_TRUE(app.state->known_places.contains("web:new"));
  EXPECT_TRUE(app.state->user_corrections.empty());
}

TEST(WindowEvents, TrayAndCloseAndSecondLaunch) {
  RecordingShell shell;
  // No day, no claims, no token: a quit saves and sends nothing. Its work
  // runs on a thread that the deadline may leave behind, so the state stays.
  static AppState state;
  static const Http http;
  App app{.state = &state, .shell = &shell, .files = &system_files(), .http = &http};
  tray_menu_event(app, "open");
  tray_menu_event(app, "observer");
  tray_menu_event(app, "Quit");
  tray_menu_event(app, "");
  EXPECT_TRUE(hide_on_close(app, "main"));
  focus_main_window(app);
  EXPECT_EQ(shell.actions(), (std::vector<std::string>{"show main", "focus main", "show observer", "focus observer",
                                                       "hide main", "show main", "focus main"}));
  shell.clear();
  // Each Quit ends with the shell's exit.
  tray_menu_event(app, "quit");
  tray_menu_event(app, "quit");
  EXPECT_TRUE(eventually([&] { return shell.actions().size() >= 2; }));
  EXPECT_EQ(shell.actions(), (std::vector<std::string>{"exit 0", "exit 0"}));
  // The quits' threads end before the test does, as the program's end would
  // have ended them.
  join_quit_threads();
  QUITTING = false;
}

}  // namespace
