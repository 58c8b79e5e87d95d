// The command layer with the switches and the consent rule: the program's
// command table and the modules' own bodies, against the server stand-in, a
// recording shell, an in-memory credential store and a real data folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "app/commands.h"
#include "app/switches.h"
#include "base/dates.h"
#include "core/payloads.h"
#include "base/runtime.h"
#include "engine/claim_commands.h"
#include "platform/system_files.h"
#include "platform/http.h"
#include "support/doubles.h"
#include "support/eventually.h"
#include "support/standin.h"
#include "support/temp_dir.h"
#include "viewer/outputs.h"

using namespace qv;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Any token is accepted.
constexpr const char* WORKSPACE = R"({"context": {
  "spaces": [{"id": "s1", "key": "acme", "name": "Acme", "private": false},
             {"id": "s2", "key": "globex", "name": "Globex", "private": false}],
  "tasks": [{"id": "t1", "ref": "A-1", "name": "Report", "spaceId": "s1"},
            {"id": "t2", "ref": "G-1", "name": "Audit", "spaceId": "s2"}]}})";

// The tasks a test set off end before what they use goes.
struct TasksEnd {
  AsioRuntime& runtime;
  ~TasksEnd() { EXPECT_TRUE(runtime.wait_for_tasks(std::chrono::seconds(30))); }
};

class FailingOpener final : public Shell {
 public:
  void show_window(std::string_view) override {}
  void focus_window(std::string_view) override {}
  void hide_window(std::string_view) override {}
  void emit_to(std::string_view, std::string_view, std::string) override {}
  Status open_url(std::string_view) override { return fail("No program opens this address."); }
  void exit(int) override {}
  void restart() override {}
};

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    MutexLock g(state.mutex);
    state.data_dir = dir.path();
    state.settings = default_settings();
    state.settings.token = "tok";
    state.settings.server = server.url();
    LATEST_VERSIONS.set(std::nullopt);
  }
  // One call; nullopt when the dispatcher did not handle it.
  std::optional<Result<std::string>> call(const std::string& name, Json args, const std::string& window) {
    auto p = std::make_shared<std::promise<Result<std::string>>>();
    auto f = p->get_future();
    auto replies = std::make_shared<std::atomic<int>>(0);
    auto thread = std::make_shared<std::thread::id>();
    bool handled = invoke_handler(app, CommandCall{name, std::move(args), window, [p, replies, thread](Result<std::string> r) {
                                                     if (replies->fetch_add(1) == 0) {
                                                       *thread = std::this_thread::get_id();
                                                       p->set_value(std::move(r));
                                                     }
                                                   }});
    if (!handled) {
      EXPECT_EQ(replies->load(), 0);
      return std::nullopt;
    }
    EXPECT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready) << name;
    auto r = f.get();
    replied_on = *thread;
    return r;
  }
  Result<std::string> ok_call(const std::string& name, Json args, const std::string& window = "observer") {
    auto r = call(name, std::move(args), window);
    EXPECT_TRUE(r.has_value()) << name << " not handled";
    return r ? *r : fail("not handled");
  }
  Settings on_disk() {
    auto bytes = system_files().read(dir.path() / "settings.json");
    if (!bytes) return Settings{};
    auto s = qv::json::parse<Settings>(*bytes);
    return s ? *s : Settings{};
  }
  void claim(const std::string& id, bool started, bool busy) EXCLUDES(state.mutex) {
    MutexLock g(state.mutex);
    state.claims[id] = ClaimEntry{id, id, "label", id, 0, 1, 0, started, busy};
  }
  std::vector<std::string> bodies_to(std::string_view path) {
    std::vector<std::string> out;
    for (const auto& r : server.requests_to(path)) out.push_back(r.body);
    std::sort(out.begin(), out.end());
    return out;
  }

  test::TempDir dir{"qv-cmd"};
  AppState state;
  PendingUpdate pending;
  RecordingShell shell;
  MemorySecretStore store;
  FakeClock clock;
  Http http;
  ViewerOutputs viewer;
  AsioRuntime runtime;
  App app{.state = &state, .pending = &pending, .shell = &shell, .secrets = &store, .clock = &clock,
          .files = &system_files(), .runtime = &runtime, .http = &http, .viewer = &viewer};
  test::StandIn server{WORKSPACE};
  std::thread::id replied_on;  // the thread of the last call's reply
  TasksEnd tasks_end{runtime};
};

TEST_F(Commands, OnlyExactNamesAreHandled) {
  for (const char* n : {"Get_state", "get_states", "get_stat", "", "set_a", "grant_remote_consentx", "GET_STATE"})
    EXPECT_FALSE(call(n, Json::object(), "observer").has_value()) << n;

  Json full = {{"on", true},        {"identity", "other"}, {"kind", "screen"},  {"target", "x"},
               {"label", "x"},      {"day", nullptr},      {"dismissed", Json::array()},
               {"spaceId", "s1"},   {"name", "n"},         {"place", "p"},      {"server", server.url()},
               {"token", "t"}};
  const char* all[] = {"get_state",     "set_observing",       "set_auto",           "set_ocr",
                       "set_ai",        "dismiss_suggestion",  "accept_suggestion",  "stop_claim",
                       "undo_claim",    "get_recap",           "file_day",           "recap_create_task",
                       "space_tasks",   "context_spaces",      "sync_context",       "learned_places",
                       "forget_place",  "share_place",         "save_settings",      "check_update",
                       "install_update", "open_observer_panel", "request_permission", "grant_remote_consent",
                       "open_bridge_download"};
  for (const char* n : all) EXPECT_TRUE(call(n, full, "observer").has_value()) << n;
  ASSERT_TRUE(runtime.wait_for_tasks(std::chrono::seconds(30)));

  // The claim, place, context and recap commands reach their bodies with
  // their own arguments.
  {
    MutexLock g(state.mutex);
    state.offered_at.clear();
    state.known_places = {{"p", Place{"s1", 2, 0, false, clock.unix_seconds(), ""}},
                          {"q", Place{"s2", 2, 0, false, clock.unix_seconds(), ""}}};
  }
  claim("other", true, false);
  claim("client:s1", true, false);
  shell.clear();
  EXPECT_EQ(ok_call("space_tasks", full), cmd_space_tasks(app, "s1"));
  EXPECT_NE(cmd_space_tasks(app, "s1"), cmd_space_tasks(app, "s2"));
  EXPECT_EQ(ok_call("get_recap", full), cmd_get_recap(app, std::nullopt));
  EXPECT_EQ(ok_call("get_recap", {{"day", "2001-01-01"}}), cmd_get_recap(app, "2001-01-01"));
  EXPECT_NE(cmd_get_recap(app, std::nullopt), cmd_get_recap(app, "2001-01-01"));
  EXPECT_EQ(ok_call("context_spaces", full), cmd_context_spaces(app));
  EXPECT_EQ(ok_call("learned_places", full), cmd_learned_places(app));
  EXPECT_EQ(*ok_call("dismiss_suggestion", full), "null");
  {
    MutexLock g(state.mutex);
    EXPECT_EQ(state.offered_at, (std::unordered_map<std::string, uint64_t>{{"other", clock.unix_seconds()}}));
  }
  EXPECT_EQ(*ok_call("forget_place", full), "null");
  {
    MutexLock g(state.mutex);
    EXPECT_TRUE(state.known_places.at("p").mixed);
    EXPECT_FALSE(state.known_places.at("q").mixed);
  }
  EXPECT_EQ(*ok_call("stop_claim", full), "null");
  EXPECT_EQ(*ok_call("undo_claim", {{"identity", "client:s1"}}), "null");
  // Each end says why the claim ended.
  ASSERT_TRUE(eventually([&] { return shell.events().size() == 4; }));
  std::vector<std::string> ended;
  for (const auto& e : shell.events())
    if (e.label == "observer") ended.push_back(e.payload);
  std::sort(ended.begin(), ended.end());
  EXPECT_EQ(ended, (std::vector<std::string>{R"({"label":"client:s1","reason":"undo"})",
                                             R"({"label":"other","reason":"stop"})"}));
}

TEST_F(Commands, ArgumentsAreCheckedBeforeAnyWork) {
  {
    MutexLock g(state.mutex);
    state.settings.observing = true;
  }
  struct Case {
    const char* name;
    Json args;
    const char* error;
  } cases[] = {
      {"set_observing", Json::object(),
       "invalid args `on` for command `set_observing`: command set_observing missing required key on"},
      {"set_observing", {{"on", "false"}},
       "invalid args `on` for command `set_observing`: invalid type: a string, expected a boolean"},
      {"set_auto", {{"on", 0}}, "invalid args `on` for command `set_auto`: invalid type: a number, expected a boolean"},
      {"accept_suggestion", {{"identity", "other"}, {"kind", "label"}, {"target", "x"}},
       "invalid args `label` for command `accept_suggestion`: command accept_suggestion missing required key label"},
      {"file_day", {{"dismissed", "a"}},
       "invalid args `dismissed` for command `file_day`: invalid type: a string, expected a sequence"},
      {"file_day", {{"dismissed", Json::array()}, {"picks", {{"k", 1}}}},
       "invalid args `picks` for command `file_day`: invalid type: a number, expected a string"},
      {"get_recap", {{"day", 7}}, "invalid args `day` for command `get_recap`: invalid type: a number, expected a string"},
      {"recap_create_task", {{"spaceid", "s"}, {"name", "n"}},
       "invalid args `spaceId` for command `recap_create_task`: command recap_create_task missing required key spaceId"},
      {"save_settings", {{"server", "x"}, {"token", nullptr}},
       "invalid args `token` for command `save_settings`: invalid type: null, expected a string"},
      {"grant_remote_consent", Json::object(),
       "invalid args `kind` for command `grant_remote_consent`: command grant_remote_consent missing required key kind"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ok_call(c.name, c.args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  {
    MutexLock g(state.mutex);
    EXPECT_TRUE(state.settings.observing);
  }
  ASSERT_TRUE(runtime.wait_for_tasks(std::chrono::seconds(30)));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(dir.path() / "settings.json"));
}

TEST_F(Commands, AsynchronousCommandsHandTheirArgumentsToTheirTask) {
  const auto caller = std::this_thread::get_id();
  {
    MutexLock g(state.mutex);
    state.current_day = utc_day(clock, 0);
    auto block = [](const char* label) { return JournalEntry{label, "app", "", "", 600, "", {}}; };
    state.journal = {{"app:x", block("X")}, {"app:y", block("Y")}, {"app:z", block("Z")}, {"app:w", block("W")}};
    state.settings.bridge_key = "0123456789abcdef01234567";
    state.settings.observing = true;
  }
  claim("other", false, false);

  EXPECT_EQ(*ok_call("file_day", {{"dismissed", {"app:x"}}, {"clients", {{"app:y", "s2"}}}}), "3");
  EXPECT_NE(replied_on, caller);
  EXPECT_EQ(Json::parse(server.requests_to("/api/observer/daylog").at(0).body)["entries"],
            Json::parse(R"([{"label":"W","secs":600},{"secs":600,"spaceId":"s2"},{"label":"Z","secs":600}])"));

  auto saved = ok_call("save_settings", {{"server", server.url()}, {"token", "abc"}}, "main");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_NE(replied_on, caller);
  EXPECT_EQ(Json::parse(*saved)["bridge_key"], "");  // answered as the main window's state
  EXPECT_EQ(Json::parse(*saved)["spaces"], 2);
  EXPECT_EQ(server.requests_to("/api/observer/context").at(0).header("Authorization"), "Bearer abc");
  EXPECT_EQ(store.entries().at("device-token"), "abc");

  auto synced = ok_call("sync_context", Json::object(), "main");
  ASSERT_TRUE(synced) << synced.error();
  EXPECT_NE(replied_on, caller);
  EXPECT_EQ(Json::parse(*synced)["bridge_key"], "");
  EXPECT_EQ(server.requests_to("/api/observer/context").size(), 2u);

  EXPECT_EQ(*ok_call("recap_create_task", {{"spaceId", "s1"}, {"name", "Fix"}}), R"({"ref":"T-1","id":"task-1"})");
  EXPECT_NE(replied_on, caller);
  EXPECT_EQ(server.requests_to("/api/observer/task").at(0).body, R"({"action":"create","name":"Fix","spaceId":"s1"})");

  EXPECT_EQ(*ok_call("accept_suggestion", {{"identity", "other"}, {"kind", "label"}, {"target", "t"}, {"label", "l"}}),
            "null");
  EXPECT_NE(replied_on, caller);
  EXPECT_EQ(bodies_to("/api/observer/claim"), std::vector<std::string>{R"({"action":"start","label":"other","minutes":240})"});
  MutexLock g(state.mutex);
  EXPECT_TRUE(state.claims.at("other").started);
}

TEST_F(Commands, GetStateHidesTheKeyFromEveryWindowButThePanel) {
  {
    MutexLock g(state.mutex);
    state.settings.bridge_key = "0123456789abcdef01234567";
  }
  for (const char* w : {"main", "Observer", ""})
    EXPECT_EQ(Json::parse(*ok_call("get_state", Json::object(), w))["bridge_key"], "") << w;
  EXPECT_EQ(Json::parse(*ok_call("get_state", Json::object(), "observer"))["bridge_key"], "0123456789abcdef01234567");
}

TEST_F(Commands, RemoteWindowNeedsConsentToSwitchOn) {
  for (const char* kind : {"observing", "ocr", "ai"}) {
    SCOPED_TRACE(kind);
    shell.clear();
    {
      MutexLock g(state.mutex);
      state.settings.observing = state.settings.ocr = state.settings.ai = false;
    }
    std::string cmd = std::string(kind) == "observing" ? "set_observing" : "set_" + std::string(kind);
    for (const char* remote : {"main", "Observer", "observer ", ""}) {
      EXPECT_EQ(ok_call(cmd, {{"on", true}}, remote).error(), CONSENT_REFUSAL);
    }
    {
      MutexLock g(state.mutex);
      EXPECT_FALSE(state.settings.observing || state.settings.ocr || state.settings.ai);
    }
    EXPECT_EQ(shell.actions().front(), "show observer");
    EXPECT_EQ(shell.actions()[1], "focus observer");
    ASSERT_FALSE(shell.events().empty());
    EXPECT_EQ(shell.events().front(), (RecordingShell::Event{"observer", "obs://consent", "\"" + std::string(kind) + "\""}));
    // Switching off never asks.
    {
      MutexLock g(state.mutex);
      state.settings.observing = state.settings.ocr = state.settings.ai = true;
    }
    shell.clear();
    EXPECT_EQ(*ok_call(cmd, {{"on", false}}, "main"), "false");
    EXPECT_TRUE(shell.events().empty());
  }
  // auto has no consent at all.
  EXPECT_EQ(*ok_call("set_auto", {{"on", true}}, "main"), "true");
  EXPECT_EQ(*ok_call("set_auto", {{"on", false}}, "main"), "false");
  EXPECT_FALSE(on_disk().auto_start);
}

TEST_F(Commands, ConsentGrantedInThePanelSwitchesOnAndSticks) {
  EXPECT_EQ(ok_call("grant_remote_consent", {{"kind", "ocr"}}, "main").error(),
            "This has to be allowed from the Observer panel.");
  EXPECT_EQ(ok_call("grant_remote_consent", {{"kind", "OCR"}}).error(), "Unknown switch.");
  {
    MutexLock g(state.mutex);
    EXPECT_FALSE(state.settings.remote_ok_ocr);
  }

  {
    MutexLock g(state.mutex);
    state.settings.ocr = false;
  }
  EXPECT_EQ(*ok_call("grant_remote_consent", {{"kind", "ocr"}}), "true");
  {
    MutexLock g(state.mutex);
    EXPECT_TRUE(state.settings.ocr);
  }
  EXPECT_TRUE(on_disk().remote_ok_ocr);
  EXPECT_TRUE(on_disk().ocr);
  EXPECT_EQ(on_disk().token, "");  // the token stays in the credential store
  EXPECT_EQ(store.entries().at("device-token"), "tok");

  {
    MutexLock g(state.mutex);
    state.settings.ocr = false;
  }
  shell.clear();
  EXPECT_EQ(*ok_call("set_ocr", {{"on", true}}, "main"), "true");
  EXPECT_TRUE(shell.events().empty());
  // The other switches still ask.
  EXPECT_EQ(ok_call("set_ai", {{"on", true}}, "main").error(), CONSENT_REFUSAL);
}

TEST_F(Commands, PausingEndsTheLiveClaimsEvenWhenTheSaveFails) {
  claim("meeting", true, false);
  claim("client:s1", true, false);
  claim("other", true, true);      // its end is in flight already
  claim("client:s2", false, false);  // only suggested
  {
    MutexLock g(state.mutex);
    state.settings.observing = true;
  }
  BRIDGE_OBSERVING = true;
  store.set_failing(true);
  // The server holds its answers until the claims were looked at (and at the
  // latest when the test ends).
  struct Gate {
    std::promise<void> p;
    std::shared_future<void> opened = p.get_future().share();
    bool open = false;
    void release() {
      if (!std::exchange(open, true)) p.set_value();
    }
    ~Gate() { release(); }
  } gate;
  server.answer_with("/api/observer/claim", [opened = gate.opened](const test::RecordedRequest&) {
    opened.wait();
    return std::optional<test::Scripted>{};
  });

  auto r = ok_call("set_observing", {{"on", false}}, "main");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("credential store"), std::string::npos) << r.error();
  EXPECT_FALSE(BRIDGE_OBSERVING);
  {
    MutexLock g(state.mutex);
    EXPECT_FALSE(state.settings.observing);
    EXPECT_TRUE(state.claims["meeting"].busy && state.claims["client:s1"].busy);
  }
  gate.release();
  ASSERT_TRUE(server.wait_for_requests(3, std::chrono::seconds(10)));
  ASSERT_TRUE(runtime.wait_for_tasks(std::chrono::seconds(30)));
  EXPECT_EQ(bodies_to("/api/observer/claim"),
            (std::vector<std::string>{R"({"action":"end","label":"client:s1","minutes":0})",
                                      R"({"action":"end","label":"meeting","minutes":0})", R"({"action":"end_all"})"}));

  // Switching on starts nothing.
  store.set_failing(false);
  EXPECT_EQ(*ok_call("set_observing", {{"on", true}}), "true");
  EXPECT_TRUE(BRIDGE_OBSERVING);
  ASSERT_TRUE(runtime.wait_for_tasks(std::chrono::seconds(30)));
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_TRUE(on_disk().observing);
}

TEST_F(Commands, AiOnClearsTheRestTimes) {
  {
    MutexLock g(state.mutex);
    state.ai_rest_until = state.task_rest_until = 99;
  }
  EXPECT_EQ(*ok_call("set_ai", {{"on", false}}), "false");
  {
    MutexLock g(state.mutex);
    EXPECT_EQ(state.ai_rest_until, 99u);
  }
  EXPECT_EQ(*ok_call("set_ai", {{"on", true}}), "true");
  {
    MutexLock g(state.mutex);
    EXPECT_EQ(state.ai_rest_until + state.task_rest_until, 0u);
  }
}

TEST_F(Commands, Permissions) {
  EXPECT_EQ(*ok_call("request_permission", {{"kind", "screen"}}),
            R"({"supported":false,"accessibility":true,"screen":true})");
  EXPECT_EQ(*ok_call("request_permission", {{"kind", "accessibility"}}),
            R"({"supported":false,"accessibility":true,"screen":true})");
  EXPECT_EQ(ok_call("request_permission", {{"kind", "camera"}}).error(), "Unknown permission.");
  EXPECT_EQ(ok_call("request_permission", {{"kind", "camera"}}, "main").error(),
            "Permissions are granted from the Observer panel.");
}

TEST_F(Commands, PanelAndDownloadOpen) {
  EXPECT_EQ(*ok_call("open_observer_panel", Json::object(), "main"), "null");
  EXPECT_EQ(shell.actions(), (std::vector<std::string>{"show observer", "focus observer"}));
  shell.clear();

  EXPECT_EQ(*ok_call("open_bridge_download", Json::object(), "main"), "null");
  LATEST_VERSIONS.set(Versions{"1.4.11", "2.0", "https://cdn.example.test/ext.zip"});
  EXPECT_EQ(*ok_call("open_bridge_download", Json::object()), "null");
  EXPECT_EQ(shell.actions(), (std::vector<std::string>{"open " + std::string(DEFAULT_SERVER) + "/download",
                                                       "open https://cdn.example.test/ext.zip"}));
  shell.clear();
  // What the server announces must not become a file or a program to open.
  for (const char* bad : {"file:///usr/bin/xterm", "http://cdn.example.test/ext.zip", "/tmp/x", "javascript:alert(1)",
                          "https://", "smb://host/share"}) {
    LATEST_VERSIONS.set(Versions{"", "", bad});
    EXPECT_FALSE(ok_call("open_bridge_download", Json::object())) << bad;
  }
  EXPECT_TRUE(shell.actions().empty());
  LATEST_VERSIONS.set(std::nullopt);

  FailingOpener opener;
  App other{&state, &pending, &opener, &store, &clock};
  std::optional<Result<std::string>> got;
  invoke_handler(other, CommandCall{"open_bridge_download", Json::object(), "observer",
                                    [&](Result<std::string> r) { got = std::move(r); }});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->error(), "No program opens this address.");
}

}  // namespace
