// The shell's configuration without a display: addresses, the permission
// check with its origin traps, the grant table built from the program's
// command table, and the embedded assets.
#include <gtest/gtest.h>

#include <set>

#include "app/commands.h"
#include "shell/acl.h"
#include "shell/app_config.h"
#include "shell/assets.h"
#include "shell/reload_limit.h"
#include "base/url.h"

using namespace qv;

namespace {

const char* SERVER = "https://app.example.test";

TEST(Url, ReadsTheOriginParts) {
  struct Case {
    const char* text;
    bool ok;
    const char* scheme;
    const char* host;
    int port;  // -1: none
    bool userinfo;
  } cases[] = {
      {"https://App.Example.TEST/x?y#z", true, "https", "app.example.test", -1, false},
      {"https://app.example.test:8443/", true, "https", "app.example.test", 8443, false},
      {"https://app.example.test@evil.test/", true, "https", "evil.test", -1, true},
      {"https://u:p@app.example.test/", true, "https", "app.example.test", -1, true},
      {"http://[::1]:80/", true, "http", "[::1]", 80, false},
      {"qv://localhost/index.html", true, "qv", "localhost", -1, false},
      {"https://app.example.test\\@evil.test/", false, "", "", -1, false},
      {"https://app.example.test /", false, "", "", -1, false},
      {"https://app.example.test:99999/", false, "", "", -1, false},
      {"https://app.exa<mple.test/", false, "", "", -1, false},
      {"no scheme", false, "", "", -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto u = parse_url(c.text);
    ASSERT_EQ(u.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port ? int(*u->port) : -1, c.port);
    EXPECT_EQ(u->has_userinfo, c.userinfo);
  }
  EXPECT_TRUE(is_https_address("https://x.test/download"));
  for (const char* bad : {"http://x.test/", "file:///etc/passwd", "https:/x", "javascript:alert(1)", "", "https://"})
    EXPECT_FALSE(is_https_address(bad)) << bad;
}

TEST(Acl, GrantsFollowWindowAndPage) {
  CommandGrants g = command_grants(SERVER, COMMAND_TABLE);
  const std::string local = embedded_address("/index.html");
  struct Case {
    const char* command;
    const char* window;
    std::string page;
    bool allowed;
  } cases[] = {
      {"get_state", "observer", local, true},
      {"get_state", "main", local, true},
      {"get_state", "main", "https://app.example.test/", true},
      {"get_state", "main", "https://app.example.test:443/any/path?q=1#frag", true},
      {"get_state", "main", "https://APP.example.test/", true},
      // origin traps
      {"get_state", "main", "https://evil.test/", false},
      {"get_state", "main", "https://app.example.test@evil.test/", false},
      {"get_state", "main", "https://app.example.test.evil.test/", false},
      {"get_state", "main", "https://evilapp.example.test/", false},
      {"get_state", "main", "http://app.example.test/", false},
      {"get_state", "main", "https://app.example.test:8443/", false},
      {"get_state", "main", "qv://localhost.evil/index.html", false},
      {"get_state", "main", "", false},
      // the panel window serves only its embedded pages
      {"get_state", "observer", "https://app.example.test/", false},
      {"get_state", "observer", "qv://localhost:1/index.html", false},
      {"get_state", "observer", "qv://x@localhost/index.html", false},
      // local-only commands
      {"grant_remote_consent", "observer", local, true},
      {"grant_remote_consent", "main", local, false},
      {"grant_remote_consent", "main", "https://app.example.test/", false},
      {"context_spaces", "main", "https://app.example.test/", false},
      {"share_place", "observer", local, true},
      // a page of the service may look for an update but never install one
      {"check_update", "main", "https://app.example.test/", true},
      {"install_update", "main", "https://app.example.test/", false},
      {"install_update", "main", local, false},
      {"install_update", "observer", local, true},
      // names with no grant, and windows nobody named
      {"Get_state", "observer", local, false},
      {"get_stat", "observer", local, false},
      {"plugin:updater|check", "observer", local, false},
      {"get_state", "other", local, false},
      {"event|listen", "main", "https://app.example.test/x", true},
      {"event|listen", "main", "https://evil.test/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.window + " " + c.page);
    auto r = check_command(g, c.command, c.window, c.page);
    EXPECT_EQ(r.has_value(), c.allowed);
    if (!c.allowed) {
      EXPECT_EQ(r.error(), std::string("Command ") + c.command + " not allowed by ACL");
    }
  }
}

TEST(Acl, TheTwoSetsNameEveryCommandOnce) {
  std::set<std::string_view> all, panel_only;
  for (const auto& c : COMMAND_TABLE) {
    EXPECT_TRUE(all.insert(c.name).second) << c.name;
    if (c.callers == Callers::panel) panel_only.insert(c.name);
  }
  EXPECT_EQ(all.size(), 25u);
  // What a page of the service must never reach.
  EXPECT_EQ(panel_only, (std::set<std::string_view>{"grant_remote_consent", "request_permission", "context_spaces",
                                                    "learned_places", "forget_place", "share_place", "install_update"}));
  CommandGrants g = command_grants(SERVER, COMMAND_TABLE);
  for (const auto& c : COMMAND_TABLE) {
    if (c.callers == Callers::panel) {
      EXPECT_EQ(g.at(std::string(c.name)).size(), 1u);
      continue;
    }
    const auto& e = g.at(std::string(c.name));
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0], (GrantEntry{"observer", {false, ""}, std::nullopt}));
    EXPECT_EQ(e[1], (GrantEntry{"main", {false, ""}, std::nullopt}));
    EXPECT_EQ(e[2], (GrantEntry{"main", {true, "https://app.example.test"}, std::nullopt}));
  }
}

TEST(Acl, TheGrantsAreTheTableAndTheEventListenerOnly) {
  const std::string local = embedded_address("/index.html");
  const std::string remote = std::string(SERVER) + "/any/page";
  CommandGrants g = command_grants(SERVER, COMMAND_TABLE);
  std::set<std::string> granted;
  for (const auto& [name, entries] : g) granted.insert(name);
  std::set<std::string> want{std::string(EVENT_LISTEN)};
  for (const auto& c : COMMAND_TABLE) want.insert(std::string(c.name));
  EXPECT_EQ(granted, want);

  // Each as declared, through the check the shell runs.
  struct Caller {
    const char* window;
    std::string page;
    bool panel, windows;  // allowed for Callers::panel, Callers::windows
  } callers[] = {
      {"observer", local, true, true},   {"main", local, false, true},     {"main", remote, false, true},
      {"observer", remote, false, false}, {"main", "https://evil.test/", false, false}, {"other", local, false, false},
  };
  auto check = [&](std::string_view name, bool panel) {
    for (const auto& c : callers)
      EXPECT_EQ(check_command(g, name, c.window, c.page).has_value(), panel ? c.panel : c.windows)
          << name << " " << c.window << " " << c.page;
  };
  for (const auto& c : COMMAND_TABLE) check(c.name, c.callers == Callers::panel);
  check(EVENT_LISTEN, false);
}

TEST(Config, WindowsAndUpdater) {
  AppConfig c = generated_context(ASSET_TABLE, COMMAND_TABLE, SERVER);
  EXPECT_EQ(c.identifier, "app.pelmorin.desktop");
  EXPECT_EQ(c.version, "1.4.11");
  ASSERT_EQ(c.windows.size(), 2u);
  const WindowConfig& m = c.windows[0];
  EXPECT_EQ(m.label, "main");
  EXPECT_TRUE(m.remote);
  EXPECT_EQ(m.url, "https://app.example.test/");
  EXPECT_EQ(m.title, "Quorvane");
  EXPECT_EQ(std::tie(m.width, m.height, m.min_width, m.min_height), std::make_tuple(1280, 860, 380, 500));
  EXPECT_TRUE(m.visible);
  const WindowConfig& o = c.windows[1];
  EXPECT_EQ(o.label, "observer");
  EXPECT_FALSE(o.remote);
  EXPECT_EQ(o.url, "/index.html");
  EXPECT_EQ(o.title, "Observer");
  EXPECT_EQ(std::tie(o.width, o.height, o.min_width, o.min_height), std::make_tuple(900, 720, 360, 480));
  EXPECT_FALSE(o.visible);
  EXPECT_EQ(c.updater.endpoints, std::vector<std::string>{"https://app.example.test/downloads/latest.json"});
  EXPECT_EQ(c.updater.pubkey.size(), 152u);
  EXPECT_EQ(c.updater.install_mode, "passive");
  EXPECT_EQ(c.icon_rgba.size(), 1024u);
}

TEST(Assets, ThePanelFilesDecompress) {
  struct Want {
    const char* path;
    const char* type;
    const char* starts;
  } want[] = {
      {"/index.html", "text/html; charset=utf-8", "<!doctype html>"},
      {"/assets/index-BFnWqxOh.css", "text/css; charset=utf-8", ":root"},
      {"/assets/index-BpmVrWgU.js", "text/javascript; charset=utf-8", "// The Observer panel"},
  };
  EXPECT_EQ(ASSET_TABLE.entries.size(), 3u);
  for (const auto& w : want) {
    SCOPED_TRACE(w.path);
    const Asset* a = ASSET_TABLE.find(w.path);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->content_type, w.type);
    auto body = decompress_asset(*a);
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(body->size(), a->raw_size);
    EXPECT_TRUE(body->starts_with(w.starts));
    EXPECT_LT(a->size, a->raw_size);
  }
  for (const char* p : {"index.html", "/index.htm", "/INDEX.HTML", "/", ""}) EXPECT_EQ(ASSET_TABLE.find(p), nullptr) << p;
}

TEST(Assets, RefusesStreamsThatAreNotWhole) {
  const Asset* a = ASSET_TABLE.find("/index.html");
  ASSERT_NE(a, nullptr);
  std::vector<unsigned char> bytes(a->data, a->data + a->size);
  EXPECT_TRUE(brotli_decompress(bytes, a->raw_size));

  auto junk = bytes;
  junk.push_back(0x00);
  EXPECT_EQ(brotli_decompress(junk, a->raw_size).error(), "The embedded file has bytes after its end.");

  std::vector<unsigned char> cut(bytes.begin(), bytes.begin() + bytes.size() / 2);
  EXPECT_EQ(brotli_decompress(cut, a->raw_size).error(), "The embedded file is cut short.");

  EXPECT_FALSE(brotli_decompress(bytes, a->raw_size - 1));  // more than the cap
  std::vector<unsigned char> noise(64, 0xA5);
  EXPECT_FALSE(brotli_decompress(noise, 1 << 20));
}

TEST(ReloadLimit, AFewTimesAMinuteAndNeverGivenUp) {
  // A web process that ends at these times (ms after the first) may load its
  // page again after the wait.
  struct Case {
    long at_ms;
    long wait_ms;
  } cases[] = {
      {0, 0},        {1000, 0},  {2000, 0},
      {3000, 57000},             // the fourth in a minute waits for the first to leave it
      {60500, 500},              // and the next for the second
      {62100, 0},                // the minute before holds two: 60000 and 61000
      {62200, 57800},            // now three again
      {300000, 0},   {300001, 0},  // a quiet spell frees the whole minute
  };
  ReloadLimit limit;
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  for (const auto& c : cases)
    EXPECT_EQ(limit.next(t0 + std::chrono::milliseconds(c.at_ms)).count(), c.wait_ms) << c.at_ms;
}

}  // namespace
