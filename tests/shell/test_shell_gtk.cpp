// The real WebKitGTK shell on an X session of its own: an embedded page and a page from a
// loopback server standing in for the service call commands through the
// page script interface; the permission check sees the web view's own
// address; events reach hidden windows; closing hides.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/commands.h"
#include "app/window_events.h"
#include "shell/linux/shell_gtk.h"
#include "x_test_session.h"

namespace qv {
extern const AssetTable TEST_ASSETS;
}

using namespace qv;
using Json = nlohmann::json;

namespace {

const char* REMOTE_PAGE = "<!doctype html><html><head><title>remote</title></head><body>remote</body></html>";

struct Server {
  httplib::Server http;
  std::thread thread;
  int port = 0;
  Server(const char* host, int fixed_port = 0) {
    http.Get("/.*", [](const httplib::Request&, httplib::Response& res) { res.set_content(REMOTE_PAGE, "text/html"); });
    port = fixed_port ? (http.bind_to_port(host, fixed_port) ? fixed_port : -1) : http.bind_to_any_port(host);
    thread = std::thread([this] { http.listen_after_bind(); });
  }
  ~Server() {
    http.stop();
    thread.join();
  }
};

// Runs the GTK loop until done() holds or the time is up.
bool spin_until(const std::function<bool()>& done, int ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

struct Recorded {
  std::string name, args, window;
};

class ShellGtk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The windows of this process stay apart from those of tests running beside it.
    x = new qv::testing::XTestSession();
    ASSERT_TRUE(x->ok());
    ::setenv("DISPLAY", x->display().c_str(), 1);
    ASSERT_TRUE(GtkShell::init());
    origin = new Server("127.0.0.1");
    other_port = new Server("127.0.0.1");
    // 127.0.0.1 is a prefix of 127.0.0.10, and both are this machine.
    prefix_host = new Server("127.0.0.10", origin->port);
    ASSERT_GT(origin->port, 0);
    server_origin = "http://127.0.0.1:" + std::to_string(origin->port);
    AppConfig config = generated_context(TEST_ASSETS, COMMAND_TABLE, server_origin);
    GtkShell::Handlers h;
    h.invoke = [](std::string name, std::string args, std::string window, CommandReply reply) {
      {
        std::lock_guard g(mu);
        calls.push_back({name, args, window});
      }
      if (name == "get_state") reply(std::string(R"({"state":true})"));
      else if (name == "set_auto") reply(fail("Settings could not be saved: disk full"));
      else if (name == "sync_context") {
        // A task answering later from another thread.
        std::thread([reply] {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          reply(std::string("[1,2]"));
        }).detach();
      } else if (name == "check_update") return false;
      else reply(std::string("null"));
      return true;
    };
    h.close_requested = [](std::string_view w) { return hide_on_close(App{nullptr, nullptr, shell}, w); };
    shell = new GtkShell(config, std::move(h), GtkShell::Options{true});
    ASSERT_TRUE(spin_until([] { return shell->page_loaded("main") && shell->page_loaded("observer"); }, 30000));
  }
  static void TearDownTestSuite() {
    delete shell;
    delete origin;
    delete other_port;
    delete prefix_host;
    delete x;
  }

  // Runs script in a window's page; the JSON of its value.
  static Json eval(const std::string& label, const std::string& script) {
    std::optional<Result<std::string>> out;
    shell->evaluate(label, script, [&](Result<std::string> r) { out = std::move(r); });
    EXPECT_TRUE(spin_until([&] { return out.has_value(); }));
    if (!out || !*out) {
      ADD_FAILURE() << (out ? out->error() : "no answer");
      return nullptr;
    }
    return Json::parse(**out);
  }
  // Invokes a command from the page: {"ok": value} or {"err": text}.
  static Json invoke(const std::string& label, const std::string& cmd, const std::string& args = "{}") {
    return eval(label, "try { return {ok: await window.__QV__.invoke('" + cmd + "', " + args +
                           ")}; } catch (e) { return {err: e}; }");
  }
  static void load_main(const std::string& address) {
    unsigned before = shell->finished_loads("main");
    shell->load("main", address);
    ASSERT_TRUE(spin_until([&] { return shell->finished_loads("main") > before && shell->page_loaded("main"); }));
    ASSERT_EQ(shell->page_address("main"), address)
        << address << " " << shell->page_address("main");
  }
  static std::vector<Recorded> take() {
    std::lock_guard g(mu);
    auto out = std::move(calls);
    calls.clear();
    return out;
  }

  static inline qv::testing::XTestSession* x = nullptr;
  static inline GtkShell* shell = nullptr;
  static inline Server* origin = nullptr;
  static inline Server* other_port = nullptr;
  static inline Server* prefix_host = nullptr;
  static inline std::string server_origin;
  static inline std::mutex mu;
  static inline std::vector<Recorded> calls;
};

TEST_F(ShellGtk, EmbeddedPageComesFromTheCompressedTableUnderAStrictPolicy) {
  EXPECT_EQ(shell->page_address("observer"), "qv://localhost/index.html");
  EXPECT_FALSE(shell->is_visible("observer"));
  EXPECT_TRUE(shell->is_visible("main"));
  EXPECT_EQ(eval("observer", "return [document.title, !!window.scriptRan, window.inlineRan === true];"),
            Json::parse(R"(["test page", true, false])"));
  EXPECT_EQ(eval("observer", "try { await (await fetch('/missing.js')).text(); return 'served'; } catch (e) { return 'refused'; }"),
            "refused");
  // The page never holds the native channel or the event entry.
  EXPECT_EQ(eval("observer", "return [typeof (window.webkit && window.webkit.messageHandlers && "
                             "window.webkit.messageHandlers.qv), typeof window.__qvDeliver];"),
            Json::parse(R"(["undefined","undefined"])"));
}

TEST_F(ShellGtk, PanelCallsReachTheCoreWithItsOwnLabel) {
  take();
  EXPECT_EQ(invoke("observer", "get_state", "{a: 1}"), Json::parse(R"({"ok":{"state":true}})"));
  EXPECT_EQ(invoke("observer", "grant_remote_consent", "{kind: 'ocr'}"), Json::parse(R"({"ok":null})"));
  EXPECT_EQ(invoke("observer", "set_auto", "{on: true}"), Json::parse(R"({"err":"Settings could not be saved: disk full"})"));
  EXPECT_EQ(invoke("observer", "sync_context"), Json::parse(R"({"ok":[1,2]})"));
  EXPECT_EQ(invoke("observer", "check_update"), Json::parse(R"({"err":"Command check_update not found"})"));
  EXPECT_EQ(invoke("observer", "get_State"), Json::parse(R"({"err":"Command get_State not allowed by ACL"})"));
  EXPECT_EQ(invoke("observer", "plugin:updater|check"),
            Json::parse(R"({"err":"Command plugin:updater|check not allowed by ACL"})"));
  auto got = take();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].name, "get_state");
  EXPECT_EQ(Json::parse(got[0].args), Json::parse(R"({"a":1})"));
  EXPECT_EQ(got[0].window, "observer");
  EXPECT_EQ(got[1].args, R"({"kind":"ocr"})");
}

TEST_F(ShellGtk, RemoteOriginGetsPanelCommandsOnlyAndOnlyFromItsOwnOrigin) {
  load_main(server_origin + "/app/page?x=1#top");
  take();
  EXPECT_EQ(invoke("main", "get_state"), Json::parse(R"({"ok":{"state":true}})"));
  for (const char* local_only : {"grant_remote_consent", "request_permission", "context_spaces", "learned_places",
                                 "forget_place", "share_place"}) {
    EXPECT_EQ(invoke("main", local_only)["err"], std::string("Command ") + local_only + " not allowed by ACL");
  }
  auto got = take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].window, "main");

  const std::string port = std::to_string(origin->port);
  for (const std::string& trap : {"http://127.0.0.1:" + std::to_string(other_port->port) + "/",
                                  "http://127.0.0.10:" + port + "/", "http://localhost:" + port + "/"}) {
    SCOPED_TRACE(trap);
    load_main(trap);
    EXPECT_EQ(invoke("main", "get_state"), Json::parse(R"({"err":"Command get_state not allowed by ACL"})"));
  }
  EXPECT_TRUE(take().empty());
  load_main(server_origin + "/");
  EXPECT_EQ(invoke("main", "get_state"), Json::parse(R"({"ok":{"state":true}})"));
}

TEST_F(ShellGtk, EventsReachTheHiddenPanelAndOnlyTrustedPages) {
  load_main(server_origin + "/");
  eval("main", "window.heard = []; window.__QV__.listen('obs://status', (e) => window.heard.push(e.payload)); return 0;");
  eval("observer", "window.heard = []; return 0;");
  ASSERT_FALSE(shell->is_visible("observer"));
  shell->emit_to("observer", "obs://consent", "\"ocr\"");
  std::thread([] { shell->emit_all("obs://status", R"({"why":"from a task \u2028 é"})"); }).join();
  ASSERT_TRUE(spin_until([] { return eval("observer", "return window.heard.length;") == 2; }));
  EXPECT_EQ(eval("observer", "return window.heard;"),
            Json::parse(R"([["obs://consent","ocr"],["obs://status",{"why":"from a task \u2028 é"}]])"));
  ASSERT_TRUE(spin_until([] { return eval("main", "return window.heard.length;") == 1; }));

  // A page of another origin in main hears nothing.
  load_main("http://127.0.0.1:" + std::to_string(other_port->port) + "/");
  eval("main", "window.heard = []; window.__QV__.listen('obs://status', (e) => window.heard.push(e.payload)); return 0;");
  shell->emit_all("obs://status", "{}");
  ASSERT_TRUE(spin_until([] { return eval("observer", "return window.heard.length;") == 3; }));
  spin_until([] { return false; }, 200);
  EXPECT_EQ(eval("main", "return window.heard.length;"), 0);
  load_main(server_origin + "/");
}

TEST_F(ShellGtk, PanelStaysOnItsPagesAndOpensNoWindows) {
  eval("observer", "window.marker = 42; return 0;");
  eval("observer", ("location.href = '" + server_origin + "/'; return 0;").c_str());
  eval("observer", "window.open('" + server_origin + "/popup'); return 0;");
  spin_until([] { return false; }, 500);
  EXPECT_EQ(shell->page_address("observer"), "qv://localhost/index.html");
  EXPECT_EQ(eval("observer", "return window.marker;"), 42);
}

TEST_F(ShellGtk, CloseHidesAndShowingKeepsThePage) {
  eval("main", "window.marker = 'kept'; return 0;");
  shell->request_close("main");
  ASSERT_TRUE(spin_until([] { return !shell->is_visible("main"); }));
  shell->show_window("main");
  shell->focus_window("main");
  ASSERT_TRUE(spin_until([] { return shell->is_visible("main"); }));
  EXPECT_EQ(eval("main", "return window.marker;"), "kept");
}

}  // namespace
