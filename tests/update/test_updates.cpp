// Updates against the loopback stand-in: the versions call and the release
// feed in one check, what the check keeps and announces, and installs of
// good and bad packages (signed by Debian's minisign under throwaway keys)
// into an installed layout in a temporary folder.
#include <stdlib.h>

#include <atomic>
#include <future>
#include <set>

#include "api/api_fixture.h"
#include "update/package_fixture.h"
#include "update/updates.h"
#include "app/commands.h"
#include "update/linux/installer_linux.h"
#include "shell/app_config.h"

namespace qv {

namespace {

namespace fs = std::filesystem;

class Updates : public ApiTest {
 protected:
  static void SetUpTestSuite() {
    keys = new fs::path(fs::temp_directory_path() / ("qv-upd-keys-" + std::to_string(::getpid())));
    key = new test::SigningKey(*keys / "release");
    other = new test::SigningKey(*keys / "other");
  }
  static void TearDownTestSuite() {
    delete key;
    delete other;
    fs::remove_all(*keys);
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

  // The feed offers version with this package and signature.
  void offer(const std::string& version, const std::string& package, const std::string& signature,
             test::Scripted package_answer = {}) {
    nlohmann::json feed = {{"version", version}, {"notes", "Faster."}, {"url", server_.url() + "/pkg.tar.gz"},
                           {"signature", signature}};
    server_.answer_always("/feed.json", test::Scripted{200, feed.dump(), {{"Content-Type", "application/json"}}});
    package_answer.body = package_answer.body.empty() ? package : package_answer.body;
    if (package_answer.headers.empty()) package_answer.headers = {{"Content-Type", "application/octet-stream"}};
    server_.answer_always("/pkg.tar.gz", package_answer);
  }
  void offer_good(const std::string& version = "1.4.12") {
    std::string pkg = test::tar_gz(test::good_package());
    offer(version, pkg, key->sign(pkg));
  }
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

  static inline fs::path* keys = nullptr;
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
    std::lock_guard g(pending_.mutex);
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
}

TEST_F(Updates, AFailedCheckKeepsTheWaitingUpdate) {
  offer_good();
  ASSERT_TRUE(run_update_check(app_));
  struct Case {
    const char* env;  // null: unset
    std::string feed;
    std::string error_start;
  } cases[] = {
      {nullptr, "<html>Maintenance</html>", "the release feed is not readable: "},
      {nullptr, R"({"version":"1.5.0","url":"x"})", "the release feed is not readable: "},
      {"", "", "QV_UPDATE_ENDPOINT is not a URL: "},
      {"not a url", "", "QV_UPDATE_ENDPOINT is not a URL: "},
      {"ftp://127.0.0.1/feed.json", "", "the update endpoint ftp://127.0.0.1/feed.json is not an http or https address"},
      {nullptr, "404", "the release feed could not be read: it answered 404 Not Found"},
  };
  for (const auto& c : cases) {
    if (c.env) ::setenv("QV_UPDATE_ENDPOINT", c.env, 1);
    else ::unsetenv("QV_UPDATE_ENDPOINT");
    if (c.feed == "404") server_.answer_always("/feed.json", test::Scripted{404, "gone"});
    else if (!c.feed.empty()) server_.answer_always("/feed.json", test::Scripted{200, c.feed});
    shell_.clear();
    auto r = run_update_check(app_);
    ASSERT_FALSE(r) << c.feed;
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
    EXPECT_TRUE(updates_sent().empty());
    std::lock_guard g(pending_.mutex);
    EXPECT_TRUE(pending_.update) << c.feed;
  }
  // The variable replaces the configured feed.
  ::unsetenv("QV_UPDATE_ENDPOINT");
  config_.endpoints = {server_.url() + "/nowhere.json"};
  ::setenv("QV_UPDATE_ENDPOINT", (server_.url() + "/feed.json").c_str(), 1);
  offer_good();
  EXPECT_TRUE(run_update_check(app_));
  EXPECT_TRUE(server_.requests_to("/nowhere.json").empty());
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
  std::string good = test::tar_gz(test::good_package());
  std::string flipped = good;
  flipped[flipped.size() / 2] ^= 0x20;
  std::string sig = key->sign(good);
  std::string tampered = sig;
  tampered[tampered.find("\ntrusted comment: ") + 18] ^= 0x20;
  auto signed_package = [&](std::vector<E> entries) {
    std::string p = test::tar_gz(entries);
    return std::make_pair(p, key->sign(p));
  };
  auto dotdot = signed_package({{'0', "bin/qv-observer", "x", 0755}, {'0', "../escape", "x"}});
  auto absolute = signed_package({{'0', "bin/qv-observer", "x", 0755}, {'0', "/tmp/qv-escape", "x"}});
  auto link_out = signed_package({{'0', "bin/qv-observer", "x", 0755}, {'2', "share/out", "../../../../.."}});
  struct Case {
    const char* what;
    std::string package, signature;
    test::Scripted answer;
    std::string reason_part;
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    offer("1.4.12", c.package, c.signature, c.answer);
    ASSERT_TRUE(run_update_check(app_)) << c.what;
    shell_.clear();
    auto r = command(cmd_install_update);
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().starts_with("The update could not be installed: ")) << r.error();
    EXPECT_NE(r.error().find(c.reason_part), std::string::npos) << c.what << ": " << r.error();
    EXPECT_TRUE(shell_.actions().empty()) << c.what;
    EXPECT_EQ(fs::read_symlink(root_ / "current"), "1.4.11") << c.what;
    EXPECT_EQ(layout_names(), (std::set<std::string>{"1.4.11", "current"})) << c.what;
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
