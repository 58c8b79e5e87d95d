// Updates against the loopback stand-in: the versions call and the release
// feed in one check, what the check keeps and announces, and installs of
// good and bad packages (signed by Debian's minisign under throwaway keys)
// into an installed layout in a temporary folder.
#include <stdlib.h>

#include <atomic>
#include <future>
#include <random>
#include <set>

#include "api/api_fixture.h"
#include "update/package_fixture.h"
#include "update/tls_server.h"
#include "update/updates.h"
#include "api/client.h"
#include "app/commands.h"
#include "update/linux/installer_linux.h"
#include "shell/app_config.h"
#include "support/temp_dir.h"

namespace qv {

namespace {

namespace fs = std::filesystem;

const std::string GOOD_PROGRAM = "#!/bin/sh\necho new\n";

// Bytes that do not compress, so that a package is as large on the wire.
std::string noise(size_t n) {
  std::mt19937 gen(7);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

class Updates : public ApiTest {
 protected:
  static void SetUpTestSuite() {
    keys = new test::TempDir("qv-upd-keys");
    key = new test::SigningKey(keys->path() / "release");
    other = new test::SigningKey(keys->path() / "other");
  }
  static void TearDownTestSuite() {
    delete key;
    delete other;
    delete keys;
  }
  void SetUp() override {
    ApiTest::SetUp();
    ::unsetenv("QV_UPDATE_ENDPOINT");
    LATEST_VERSIONS.set(std::nullopt);
    config_ = UpdaterConfig{{server_.url() + "/feed.json"}, key->pub_base64(), "passive"};
    root_ = dir_ / "lib" / "qv-observer";
    test::write_file(root_ / "1.4.11" / "bin" / "qv-observer", "old");
    fs::create_directory_symlink("1.4.11", root_ / "current");
    installer_ = std::make_unique<LinuxInstaller>(root_ / "1.4.11" / "bin" / "qv-observer");
    app_.updater = &config_;
    app_.installer = installer_.get();
  }
  void TearDown() override {
    ::unsetenv("QV_UPDATE_ENDPOINT");
    LATEST_VERSIONS.set(std::nullopt);
    ApiTest::TearDown();
  }

  // The feed offers version with this package and signature, at url (by
  // default the stand-in's /pkg.tar.gz).
  void offer(const std::string& version, const std::string& package, const std::string& signature,
             test::Scripted package_answer = {}, std::string url = "") {
    if (url.empty()) url = server_.url() + "/pkg.tar.gz";
    nlohmann::json feed = {{"version", version}, {"notes", "Faster."}, {"url", url}, {"signature", signature}};
    server_.answer_always("/feed.json", test::Scripted{200, feed.dump(), {{"Content-Type", "application/json"}}});
    package_answer.body = package_answer.body.empty() ? package : package_answer.body;
    if (package_answer.headers.empty()) package_answer.headers = {{"Content-Type", "application/octet-stream"}};
    server_.answer_always("/pkg.tar.gz", package_answer);
  }
  void offer_good(const std::string& version = "1.4.12") {
    std::string pkg = test::tar_gz(test::good_package(GOOD_PROGRAM, version));
    offer(version, pkg, key->sign(pkg));
  }
  Result<std::string> command(Result<std::string> (*cmd)(App)) { return cmd(app_); }
  // The command's answer; a command that never answers fails the test.
  Result<std::string> command(void (*cmd)(App, CommandReply)) {
    auto p = std::make_shared<std::promise<Result<std::string>>>();
    auto f = p->get_future();
    cmd(app_, [p](Result<std::string> r) { p->set_value(std::move(r)); });
    if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the command did not answer";
      return fail("no answer");
    }
    return f.get();
  }
  std::set<std::string> layout_names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(root_)) out.insert(e.path().filename().string());
    return out;
  }
  std::vector<RecordingShell::Event> updates_sent() const {
    std::vector<RecordingShell::Event> out;
    for (auto& e : shell_.events())
      if (e.event == "obs://update") out.push_back(e);
    return out;
  }

  static inline test::TempDir* keys = nullptr;
  static inline test::SigningKey* key = nullptr;
  static inline test::SigningKey* other = nullptr;
  UpdaterConfig config_;
  fs::path root_;
  std::unique_ptr<LinuxInstaller> installer_;
};

TEST_F(Updates, ACheckKeepsAndAnnouncesANewerRelease) {
  server_.set_workspace(R"({"versions": {"desktop": "1.4.12", "extension": "2.1", "extensionUrl": "https://x.test/e"}})");
  offer_good();
  auto r = command(cmd_check_update);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, R"({"version":"1.4.12","notes":"Faster."})");
  EXPECT_EQ(updates_sent(), (std::vector<RecordingShell::Event>{{"", "obs://update", *r}}));
  EXPECT_EQ(LATEST_VERSIONS.get(), (Versions{"1.4.12", "2.1", "https://x.test/e"}));
  {
    MutexLock g(pending_.mutex);
    ASSERT_TRUE(pending_.update);
    EXPECT_EQ(pending_.update->url, server_.url() + "/pkg.tar.gz");
  }
  auto versions = server_.requests_to("/api/desktop/versions");
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_FALSE(versions[0].header("Authorization"));
  auto feed = server_.requests_to("/feed.json");
  ASSERT_EQ(feed.size(), 1u);
  EXPECT_EQ(feed[0].header("User-Agent"), "qv-observer-updater/1.4.11");

  // Nothing newer any more: nothing waits.
  offer_good("1.4.11");
  shell_.clear();
  EXPECT_EQ(*command(cmd_check_update), "null");
  EXPECT_TRUE(updates_sent().empty());
  EXPECT_EQ(command(cmd_install_update).error(), "No update is waiting. Check for updates first.");
  EXPECT_TRUE(server_.requests_to("/pkg.tar.gz").empty());
}

TEST_F(Updates, AVersionsFailureIsWrittenAndTheCheckGoesOn) {
  LATEST_VERSIONS.set(Versions{"1.4.11", "1.0", "https://x.test/old"});
  server_.answer_always("/api/desktop/versions", test::Scripted{401, R"({"error":"no"})"});
  offer_good();
  for (bool rejected : {false, true}) {
    TOKEN_REJECTED.store(rejected);
    shell_.clear();
    ::testing::internal::CaptureStderr();
    auto r = run_update_check(app_);
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(err, "versions: Quorvane answered 401 Unauthorized.\n");
    EXPECT_EQ(TOKEN_REJECTED.load(), rejected);
    EXPECT_EQ(LATEST_VERSIONS.get()->extension_url, "https://x.test/old");
    EXPECT_EQ(updates_sent().size(), 1u);
  }
  // An answer is read up to its bound only.
  std::string versions = R"({"desktop":"1.4.12","extension":"2.1","extensionUrl":"https://x.test/e"})";
  for (size_t size : {size_t{ANSWER_LIMIT_BYTES}, size_t{ANSWER_LIMIT_BYTES + 1}}) {
    server_.answer_always("/api/desktop/versions", test::Scripted{200, versions + std::string(size - versions.size(), ' ')});
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(run_update_check(app_));
    std::string err = ::testing::internal::GetCapturedStderr();
    if (size == ANSWER_LIMIT_BYTES) {
      EXPECT_EQ(err, "");
      EXPECT_EQ(LATEST_VERSIONS.get()->extension_url, "https://x.test/e");
    } else {
      EXPECT_EQ(err, "versions: Unexpected answer from Quorvane: the answer is larger than 1 MiB\n");
    }
  }
}

TEST_F(Updates, AFailedCheckKeepsTheWaitingUpdate) {
  test::TlsServer tls(dir_ / "tls");
  app_.http = &tls.http();
  // On https to itself, then down to the stand-in's plain http.
  tls.redirect("/moved.json", tls.url() + "/down.json");
  tls.redirect("/down.json", server_.url() + "/feed.json");
  offer_good();
  ASSERT_TRUE(run_update_check(app_));
  nlohmann::json good_feed = {{"version", "1.4.13"}, {"url", server_.url() + "/pkg.tar.gz"}, {"signature", "s"}};
  std::string padded_feed = good_feed.dump() + std::string(256 << 10, ' ');
  struct Case {
    const char* what;
    std::optional<std::string> env;  // none: unset
    test::Scripted feed;             // the stand-in's /feed.json
    std::string error_start;
    long feed_ms = UpdaterLimits{}.feed_ms;
  } cases[] = {
      {"a web page", {}, {200, "<html>Maintenance</html>"}, "the release feed is not readable: "},
      {"a record without its keys", {}, {200, R"({"version":"1.5.0","url":"x"})"}, "the release feed is not readable: "},
      {"an empty variable", "", {}, "QV_UPDATE_ENDPOINT is not a URL: "},
      {"a variable that is no URL", "not a url", {}, "QV_UPDATE_ENDPOINT is not a URL: "},
      {"an ftp variable", "ftp://127.0.0.1/feed.json", {},
       "the update endpoint ftp://127.0.0.1/feed.json is not an http or https address"},
      {"not found", {}, {404, "gone"}, "the release feed could not be read: it answered 404 Not Found"},
      {"a redirect to a file", {}, {302, "", {{"Location", "file:///etc/passwd"}}},
       "the release feed could not be read: the redirect to file:///etc/passwd was refused"},
      {"a redirect from https down to http", tls.url() + "/moved.json", {200, good_feed.dump()},
       "the release feed could not be read: the redirect to " + server_.url() + "/feed.json was refused"},
      {"a trickle", {}, {.status = 200, .body = padded_feed, .trickle_bytes = 2048, .trickle_pause = std::chrono::milliseconds(50)},
       "the release feed could not be read: it did not arrive within 1 second", 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.env) ::setenv("QV_UPDATE_ENDPOINT", c.env->c_str(), 1);
    else ::unsetenv("QV_UPDATE_ENDPOINT");
    server_.answer_always("/feed.json", c.feed);
    config_.limits.feed_ms = c.feed_ms;
    server_.clear_requests();
    shell_.clear();
    auto r = run_update_check(app_);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
    EXPECT_TRUE(updates_sent().empty());
    if (c.env && c.env->starts_with("https:")) {
      EXPECT_TRUE(server_.requests_to("/feed.json").empty());
    }
    MutexLock g(pending_.mutex);
    EXPECT_TRUE(pending_.update);
  }
  // The variable replaces the configured feed.
  ::unsetenv("QV_UPDATE_ENDPOINT");
  config_.limits = {};
  config_.endpoints = {server_.url() + "/nowhere.json"};
  ::setenv("QV_UPDATE_ENDPOINT", (server_.url() + "/feed.json").c_str(), 1);
  offer_good();
  EXPECT_TRUE(run_update_check(app_));
  EXPECT_TRUE(server_.requests_to("/nowhere.json").empty());
}

// Over https every redirect stays on https, and the feed and the package
// come through it; the versions call follows no redirect at all.
TEST_F(Updates, HttpsStaysHttps) {
  test::TlsServer tls(dir_ / "tls");
  app_.http = &tls.http();
  std::string pkg = test::tar_gz(test::good_package());
  nlohmann::json feed = {{"version", "1.4.12"}, {"url", tls.url() + "/pkg"}, {"signature", key->sign(pkg)}};
  tls.redirect("/feed", tls.url() + "/feed.json");
  tls.serve("/feed.json", feed.dump(), "application/json");
  tls.redirect("/pkg", tls.url() + "/pkg.tar.gz");
  tls.serve("/pkg.tar.gz", pkg, "application/octet-stream");
  tls.redirect("/api/desktop/versions", server_.url() + "/api/desktop/versions");
  ::setenv("QV_UPDATE_ENDPOINT", (tls.url() + "/feed").c_str(), 1);
  {
    MutexLock g(state_.mutex);
    state_.settings.server = tls.url();
  }

  ::testing::internal::CaptureStderr();
  auto r = run_update_check(app_);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "versions: Quorvane answered 302 Found.\n");
  ASSERT_TRUE(r && *r) << (r ? "none" : r.error());
  EXPECT_TRUE(server_.requests().empty());
  ASSERT_TRUE(install_update(app_));
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "1.4.12");
}

TEST_F(Updates, InstallDownloadsVerifiesSwitchesAndRestarts) {
  offer_good();
  ASSERT_TRUE(run_update_check(app_));
  std::atomic<bool> answered{false};
  cmd_install_update(app_, [&](Result<std::string>) { answered = true; });
  ASSERT_TRUE(eventually([&] { return !shell_.actions().empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(shell_.actions(), std::vector<std::string>{"restart"});
  EXPECT_FALSE(answered) << "a success is not answered: the program restarts";
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "1.4.12");
  EXPECT_EQ(test::read_file(root_ / "1.4.12" / "bin" / "qv-observer"), "#!/bin/sh\necho new\n");
  auto pkg = server_.requests_to("/pkg.tar.gz");
  ASSERT_EQ(pkg.size(), 1u);
  EXPECT_EQ(pkg[0].header("Accept"), "application/octet-stream");
  EXPECT_EQ(pkg[0].header("User-Agent"), "qv-observer-updater/1.4.11");
}

TEST_F(Updates, ABadPackageIsNeverInstalled) {
  using E = test::TarEntry;
  test::TlsServer tls(dir_ / "tls");
  app_.http = &tls.http();
  tls.redirect("/pkg.tar.gz", server_.url() + "/pkg.tar.gz");
  std::string good = test::tar_gz(test::good_package());
  std::string flipped = good;
  flipped[flipped.size() / 2] ^= 0x20;
  std::string sig = key->sign(good);
  std::string tampered = sig;
  tampered[tampered.find("\ntrusted comment: ") + 18] ^= 0x20;
  auto signed_package = [&](std::vector<E> entries, const std::string& comment = "") {
    std::string p = test::tar_gz(entries);
    return std::make_pair(p, key->sign(p, false, comment));
  };
  auto dotdot = signed_package({{'0', "1.4.12/bin/qv-observer", "x", 0755}, {'0', "../escape", "x"}});
  auto absolute = signed_package({{'0', "1.4.12/bin/qv-observer", "x", 0755}, {'0', "/tmp/qv-escape", "x"}});
  auto link_out = signed_package({{'0', "1.4.12/bin/qv-observer", "x", 0755}, {'2', "1.4.12/share/out", "../../../../.."}});
  // Replays: genuine packages, signed by the release key, offered as a newer version.
  auto genuine_older = signed_package(test::good_package("old", "1.4.11"));
  auto genuine_named = signed_package(test::good_package(GOOD_PROGRAM, "1.4.12"), "timestamp:1700000000\tversion:1.4.12");
  auto misnamed = signed_package(test::good_package(GOOD_PROGRAM, "1.4.12"), "timestamp:1700000000\tversion:1.4.11");
  auto big = test::good_package(GOOD_PROGRAM, "1.4.12");
  big.push_back({'0', "1.4.12/share/data", noise(256 << 10)});
  auto large = signed_package(big);
  const test::Scripted trickle{.status = 200, .trickle_bytes = 4096, .trickle_pause = std::chrono::milliseconds(50)};
  struct Case {
    const char* what;
    std::string package, signature;
    test::Scripted answer;
    std::string reason_part;
    std::string version = "1.4.12";  // as the feed offers it
    std::string url = "";            // the package's address; the stand-in's by default
    long package_ms = UpdaterLimits{}.package_ms;
  } cases[] = {
      {"flipped byte", flipped, sig, {}, "signature does not match"},
      {"another key", good, other->sign(good), {}, "not with the configured key"},
      {"tampered trusted comment", good, tampered, {}, "trusted comment has been altered"},
      {"truncated download", good, sig, {200, good, {}, {}, false, false, good.size() + 500}, "cut short"},
      {"a 2xx web page", good, sig, {200, "<!doctype html><p>Sign in</p>", {{"Content-Type", "text/html; charset=utf-8"}}},
       "answered a web page"},
      {"not found", good, sig, {404, "gone"}, "it answered 404 Not Found"},
      {"dot-dot", dotdot.first, dotdot.second, {}, "leaves its folder: ../escape"},
      {"absolute path", absolute.first, absolute.second, {}, "absolute path: /tmp/qv-escape"},
      {"link out", link_out.first, link_out.second, {}, "link that leaves its folder"},
      {"no signature", good, "", {}, "not a minisign signature"},
      {"replay of an older package", genuine_older.first, genuine_older.second, {},
       "the package is version 1.4.11, not 1.4.13 as offered", "1.4.13"},
      {"replay of a package signed as its version", genuine_named.first, genuine_named.second, {},
       "the signature's trusted comment names version 1.4.12, not 1.4.13 as offered", "1.4.13"},
      {"signed as another version", misnamed.first, misnamed.second, {},
       "the signature's trusted comment names version 1.4.11, not 1.4.12 as offered"},
      {"a redirect to a file", good, sig, {302, "", {{"Location", "file:///etc/passwd"}}},
       "the package could not be downloaded: the redirect to file:///etc/passwd was refused"},
      {"a redirect from https down to http", good, sig, {}, "the redirect to " + server_.url() + "/pkg.tar.gz was refused",
       "1.4.12", tls.url() + "/pkg.tar.gz"},
      {"a trickle", large.first, large.second, trickle,
       "the package could not be downloaded: it did not arrive within 1 second", "1.4.12", "", 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    offer(c.version, c.package, c.signature, c.answer, c.url);
    config_.limits.package_ms = c.package_ms;
    ASSERT_TRUE(run_update_check(app_)) << c.what;
    shell_.clear();
    server_.clear_requests();
    auto r = command(cmd_install_update);
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().starts_with("The update could not be installed: ")) << r.error();
    EXPECT_NE(r.error().find(c.reason_part), std::string::npos) << c.what << ": " << r.error();
    EXPECT_TRUE(shell_.actions().empty()) << c.what;
    EXPECT_EQ(fs::read_symlink(root_ / "current"), "1.4.11") << c.what;
    EXPECT_EQ(layout_names(), (std::set<std::string>{"1.4.11", "current"})) << c.what;
    if (c.url.starts_with("https:")) {
      EXPECT_TRUE(server_.requests_to("/pkg.tar.gz").empty());
    }
    // The failed update is dropped until a check finds it again.
    EXPECT_EQ(command(cmd_install_update).error(), "No update is waiting. Check for updates first.") << c.what;
  }
  EXPECT_FALSE(fs::exists("/tmp/qv-escape"));
  EXPECT_FALSE(fs::exists(dir_ / "lib" / "escape"));
}

// The download address of the extension comes from the server's answer: the
// panel's Download opens only an https address with a host.
TEST_F(Updates, TheExtensionAddressOfTheVersionsAnswerOpensOnlyOverHttps) {
  offer_good("1.4.11");
  struct Case {
    const char* url;
    bool opens;
  } cases[] = {
      {"https://cdn.example.test/ext.zip", true}, {"http://cdn.example.test/ext.zip", false},
      {"file:///usr/bin/xterm", false},          {"javascript:alert(1)", false},
      {"https://", false},                       {"/tmp/ext.zip", false},
      {"smb://host/share", false},
  };
  for (const auto& c : cases) {
    nlohmann::json versions = {{"desktop", "1.4.11"}, {"extension", "2.0"}, {"extensionUrl", c.url}};
    server_.set_workspace(nlohmann::json{{"versions", versions}}.dump());
    ASSERT_TRUE(run_update_check(app_));
    ASSERT_EQ(LATEST_VERSIONS.get()->extension_url, c.url);
    shell_.clear();
    std::optional<Result<std::string>> got;
    invoke_handler(app_, CommandCall{"open_bridge_download", nlohmann::json::object(), "observer",
                                     [&](Result<std::string> r) { got = std::move(r); }});
    ASSERT_TRUE(got) << c.url;
    EXPECT_EQ(got->has_value(), c.opens) << c.url;
    if (c.opens) EXPECT_EQ(shell_.actions(), std::vector<std::string>{std::string("open ") + c.url});
    else {
      EXPECT_EQ(got->error(), "The extension's download address is not a secure web address.");
      EXPECT_TRUE(shell_.actions().empty()) << c.url;
    }
  }
}

TEST_F(Updates, ACopyOutsideAnInstalledLayoutSaysSo) {
  LinuxInstaller build_folder(dir_ / "build" / "src" / "app" / "qv-observer");
  app_.installer = &build_folder;
  offer_good();
  ASSERT_TRUE(run_update_check(app_));
  EXPECT_EQ(command(cmd_install_update).error(),
            "The update could not be installed: this copy of the program does not run from an installed layout");
  EXPECT_TRUE(server_.requests_to("/pkg.tar.gz").empty()) << "nothing is downloaded for nothing";
}

}  // namespace

}  // namespace qv
