// Presence reports and the quit sequence with its three-second bound.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>

#include "api/presence.h"
#include "api/quit.h"
#include "api_fixture.h"
#include "core/day_files.h"
#include "support/temp_dir.h"

extern char** environ;

namespace qv {

namespace {

using test::Scripted;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A shell that notes when it was asked to exit, and with which code.
class ExitRecorder final : public Shell {
 public:
  void show_window(std::string_view) override {}
  void focus_window(std::string_view) override {}
  void hide_window(std::string_view) override {}
  void emit_to(std::string_view, std::string_view, std::string) override { ++emitted; }
  Status open_url(std::string_view) override { return {}; }
  void restart() override {}
  void exit(int code) override {
    std::lock_guard g(mu_);
    exits_.emplace_back(steady_clock::now(), code);
    cv_.notify_all();
  }
  // The first exit, when it comes within timeout.
  std::optional<std::pair<steady_clock::time_point, int>> wait_exit(milliseconds timeout) {
    std::unique_lock g(mu_);
    cv_.wait_for(g, timeout, [&] { return !exits_.empty(); });
    if (exits_.empty()) return std::nullopt;
    return exits_.front();
  }
  std::atomic<int> emitted{0};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<steady_clock::time_point, int>> exits_;
};

class QuitTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    app_.shell = &exits_;
  }
  void TearDown() override {
    join_quit_threads();
    ApiTest::TearDown();
  }
  // Chooses Quit and answers how long it took until the shell was told to exit.
  std::optional<milliseconds> quit() {
    auto t0 = steady_clock::now();
    spawn_quit(app_);
    auto exit = exits_.wait_exit(milliseconds(6000));
    if (!exit) return std::nullopt;
    EXPECT_EQ(exit->second, 0);
    return std::chrono::duration_cast<milliseconds>(exit->first - t0);
  }
  ExitRecorder exits_;
};

}  // namespace

TEST_F(QuitTest, EndsStartedClaimsThenClearsPresenceAndExits) {
  std::unordered_map<std::string, ClaimEntry> before;
  {
    MutexLock g(state_.mutex);
    state_.claims["client:s1"] = entry("Acme · Report", "task", "t1", true);
    state_.claims["meeting"] = entry("Meeting", "label", "Team call", true, true);  // an end already in flight
    state_.claims["other"] = entry("Other", "label", "Other");                     // a suggestion
    before = state_.claims;
  }
  auto took = quit();
  ASSERT_TRUE(took);
  EXPECT_LT(took->count(), 2000);
  auto got = server_.requests();
  ASSERT_EQ(got.size(), 3u);
  std::set<std::string> ends{got[0].body, got[1].body};
  EXPECT_EQ(ends, (std::set<std::string>{R"({"action":"end","minutes":0,"taskId":"t1"})",
                                         R"({"action":"end","label":"Team call","minutes":0})"}));
  EXPECT_EQ(got[2].target, "/api/observer/presence");
  EXPECT_EQ(got[2].body, R"({"liveLabels":[],"liveTaskIds":[],"text":""})");
  EXPECT_EQ(got[2].header("Authorization"), "Bearer tok");
  EXPECT_EQ(exits_.emitted.load(), 0);
  EXPECT_EQ(decision_log(), "");
  MutexLock g(state_.mutex);
  EXPECT_EQ(state_.claims, before);
}

TEST_F(QuitTest, WhatIsSentDependsOnClaimsAndToken) {
  // No started claim: only the empty presence.
  {
    MutexLock g(state_.mutex);
    state_.claims["other"] = entry("Other", "label", "Other");
  }
  ASSERT_TRUE(quit());
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].target, "/api/observer/presence");
}

TEST_F(QuitTest, NothingToSendExitsAtOnce) {
  {
    MutexLock g(state_.mutex);
    state_.settings.token = "";
  }
  auto took = quit();
  ASSERT_TRUE(took);
  // Well inside the three seconds that a quit waits at most for the server:
  // it did not wait for them (what else it does is saving the day, which a
  // loaded machine under a sanitizer can stretch to half a second).
  EXPECT_LT(took->count(), 2000);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(QuitTest, HangingServerIsCutOffAtThreeSecondsAfterTheDaySaved) {
  server_.answer_always("/api/observer/claim", Scripted{.hang = true});
  {
    MutexLock g(state_.mutex);
    state_.claims["client:s1"] = entry("Acme", "task", "t1", true);
    state_.claims["meeting"] = entry("Meeting", "label", "Meeting", true);
    state_.journal["client:s1"] = JournalEntry{};
    state_.journal["client:s1"].label = "Acme";
    state_.journal["client:s1"].secs = 120;
    state_.known_places["host:acme.example"] = Place{.space_id = "s1", .agreed = 3, .last_at = clock_.unix_seconds()};
    state_.places_dirty = true;
  }

  auto took = quit();
  ASSERT_TRUE(took);
  EXPECT_GE(took->count(), 2900);
  EXPECT_LE(took->count(), 3800);
  EXPECT_EQ(server_.requests().size(), 1u);  // the first end hangs; nothing after it goes out

  MutexLock g(state_.mutex);
  EXPECT_EQ(load_journal(*app_.files, dir_, state_.current_day).at("client:s1").secs, 120u);
  EXPECT_EQ(load_places(*app_.files, dir_).at("host:acme.example").space_id, "s1");
  EXPECT_FALSE(state_.places_dirty);
}

TEST(QuitProcess, ExitsWithCodeZeroWithinTheBoundWhileTheServerHangs) {
  test::StandIn server;
  server.answer_always("/api/observer/claim", Scripted{.hang = true});
  // The probe writes its data folder here; it has ended before the folder goes.
  test::TempDir dir("qv-quit-probe");
  std::string url = server.url();
  std::string dir_text = dir.path().string();
  char* args[] = {const_cast<char*>(QV_QUIT_PROBE), url.data(), dir_text.data(), nullptr};
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, QV_QUIT_PROBE, &actions, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ASSERT_EQ(spawned, 0);

  // The probe says when it chose Quit; the bound runs from there.
  std::string said;
  char ch = 0;
  while (said.find('\n') == std::string::npos && ::read(out[0], &ch, 1) == 1) said.push_back(ch);
  ::close(out[0]);
  long long quit_ns = 0;
  bool told = std::sscanf(said.c_str(), "quit %lld", &quit_ns) == 1;
  auto quit_at = steady_clock::time_point(std::chrono::nanoseconds(quit_ns));
  int status = 0;
  pid_t done = 0;
  while (told && (done = ::waitpid(pid, &status, WNOHANG)) == 0 && steady_clock::now() - quit_at < std::chrono::seconds(30))
    std::this_thread::sleep_for(milliseconds(10));
  auto took = std::chrono::duration_cast<milliseconds>(steady_clock::now() - quit_at);
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  server.stop();
  ASSERT_TRUE(told) << "the probe said: " << said;
  ASSERT_NE(done, 0) << "the program did not end";
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GE(took.count(), 2900);
  EXPECT_LT(took.count(), 5000);  // three seconds, and the end of a process on a busy machine
  EXPECT_EQ(server.requests_to("/api/observer/claim").size(), 1u);
}

TEST_F(ApiTest, PresenceReportsOnceAndOnlyMovesTheTokenFlag) {
  report_presence(http_, {server_.url(), "tok"}, "Acme · Report", {"t1"}, {"Meeting"});
  auto got = server_.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, R"({"liveLabels":["Meeting"],"liveTaskIds":["t1"],"text":"Acme · Report"})");

  report_presence(http_, {server_.url(), "wrong"}, "x", {}, {});
  EXPECT_TRUE(TOKEN_REJECTED.load());
  server_.answer_next("/api/observer/presence", Scripted{500, "oops"});
  report_presence(http_, {server_.url(), "tok"}, "x", {}, {});
  EXPECT_TRUE(TOKEN_REJECTED.load());
  server_.answer_next("/api/observer/presence", Scripted{202, "not json"});
  spawn_report_presence(app_, {server_.url(), "tok"}, "", {}, {});
  ASSERT_TRUE(eventually([] { return !TOKEN_REJECTED.load(); }));
  EXPECT_EQ(server_.requests().size(), 4u);
  EXPECT_TRUE(shell_.events().empty());
}

}  // namespace qv
