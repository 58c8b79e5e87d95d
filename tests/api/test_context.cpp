// Settings save, resync and the context loops against the stand-in.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "api/context.h"
#include "api/stepped_timer.h"
#include "api/place_sharing.h"
#include "api_fixture.h"
#include "core/held_context.h"
#include "base/runtime.h"
#include "core/settings.h"
#include "base/text_format.h"

namespace qv {

namespace {

using test::Scripted;

class ContextTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    held_.spaces.push_back(CtxSpace{.id = "old", .key = "old", .name = "Old"});
    MutexLock g(state_.mutex);
    state_.context = held_;
  }
  ObserverContext held_;
};

}  // namespace

TEST_F(ContextTest, SaveSettingsRulesAnswerBeforeAnyRequest) {
  const std::string give = "Give the server URL, e.g. " + std::string(DEFAULT_SERVER);
  const std::string paste = "Paste your device token from Quorvane.";
  const std::string locked = "The server can only be changed from the Observer panel.";
  struct Case {
    std::string server, token, window, want;
  };
  const std::vector<Case> cases = {
      {"HTTPS://quorvane.example", "tok", "observer", give},
      {"http://example.com", "tok", "observer", give},
      {"http://user@127.0.0.1:8080/", "tok", "observer", give},
      {"http://127.0.0.1:/", "tok", "observer", give},
      {" \t\xE2\x80\x83", "tok", "observer", give},
      {"ftp://127.0.0.1", "tok", "observer", give},
      {"https://quorvane.example", " \t\xC2\xA0", "observer", paste},
      {"bad", "  ", "observer", give},
      {"https://elsewhere.example", "tok", "main", locked},
      {"https://elsewhere.example", "", "main", paste},
      {server_.url() + "/", "tok", "main", locked},  // the stored address is not in normalised form below
  };
  {
    MutexLock g(state_.mutex);
    state_.settings.server = server_.url() + "/";
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server + " | " + c.token + " | " + c.window);
    auto r = save_settings(app_, c.server, c.token, c.window);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }
  EXPECT_TRUE(server_.requests().empty());
  MutexLock g(state_.mutex);
  EXPECT_EQ(state_.settings.token, "tok");
}

TEST_F(ContextTest, SaveSettingsProvesStoresAndInstalls) {
  {
    MutexLock g(state_.mutex);
    state_.settings.server = "https://before.example";
    state_.settings.token = "";
  }
  TOKEN_REJECTED.store(true);
  server_.set_workspace(R"({"token":"new-token","context":{"spaces":[{"id":"s9","key":"k","name":"N"}],"tasks":[]}})");

  auto r = save_settings(app_, " \xE2\x80\x83" + server_.url() + "/// \n", "\tnew-token  ", "observer");
  ASSERT_TRUE(r) << r.error();
  {
    MutexLock g(state_.mutex);
    EXPECT_EQ(state_.settings.server, server_.url());
    EXPECT_EQ(state_.settings.token, "new-token");
    ASSERT_EQ(state_.context.spaces.size(), 1u);
    EXPECT_EQ(state_.context.spaces[0].id, "s9");
  }
  EXPECT_FALSE(TOKEN_REJECTED.load());
  EXPECT_EQ(secrets_.entries().at("device-token"), "new-token");
  auto on_disk = load_settings(*app_.files, dir_, secrets_);
  EXPECT_EQ(on_disk.server, server_.url());
  auto panel = nlohmann::json::parse(*r);
  {
    MutexLock g(state_.mutex);
    EXPECT_EQ(panel["bridge_key"], state_.settings.bridge_key);
  }

  auto got = server_.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].header("Authorization"), "Bearer new-token");

  // From main: the stored address with another token passes, and the answer hides the bridge key.
  server_.set_workspace(R"({"context":{"spaces":[],"tasks":[]}})");
  auto from_main = save_settings(app_, server_.url(), "other", "main");
  ASSERT_TRUE(from_main) << from_main.error();
  EXPECT_EQ(nlohmann::json::parse(*from_main)["bridge_key"], "");
  {
    MutexLock g(state_.mutex);
    EXPECT_EQ(state_.settings.token, "other");
  }

  // Any other window is remote as well: only "observer" gets the key.
  auto from_elsewhere = save_settings(app_, server_.url(), "other", "settings");
  ASSERT_TRUE(from_elsewhere) << from_elsewhere.error();
  EXPECT_EQ(nlohmann::json::parse(*from_elsewhere)["bridge_key"], "");
}

TEST_F(ContextTest, FailedProofStoresNothingAndLeavesTheFlagOfTheStoredToken) {
  // A mistyped new token: the server's text is answered, nothing changes, and
  // the connected observer is not stopped.
  for (bool before : {false, true}) {
    TOKEN_REJECTED.store(before);
    auto r = save_settings(app_, server_.url(), "typo", "observer");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "This device token is not known.");
    EXPECT_EQ(TOKEN_REJECTED.load(), before);
  }
  {
    MutexLock g(state_.mutex);
    EXPECT_EQ(state_.settings.token, "tok");
    EXPECT_EQ(state_.context, held_);
  }
  EXPECT_TRUE(secrets_.entries().empty());

  // Proving the stored address and token again is the stored token's own answer.
  server_.answer_next("/api/observer/context", Scripted{401, ""});
  auto again = save_settings(app_, server_.url(), "tok", "observer");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Quorvane answered 401 Unauthorized.");
  EXPECT_TRUE(TOKEN_REJECTED.load());

  // A 2xx answer that is no context. An https address with nothing after it
  // loses its slashes to the normalising and so fails the address rule.
  server_.answer_next("/api/observer/context", Scripted{200, "[]"});
  auto junk = save_settings(app_, server_.url(), "tok", "observer");
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error(), "Unexpected answer from Quorvane: error decoding response body");
  EXPECT_FALSE(TOKEN_REJECTED.load());
  auto empty_host = save_settings(app_, "https://", "tok", "observer");
  ASSERT_FALSE(empty_host);
  EXPECT_EQ(empty_host.error(), "Give the server URL, e.g. " + std::string(DEFAULT_SERVER));
  auto no_host = save_settings(app_, "https://:1", "tok", "observer");
  ASSERT_FALSE(no_host);
  EXPECT_TRUE(no_host.error().starts_with("Could not reach Quorvane: ")) << no_host.error();
  MutexLock g(state_.mutex);
  EXPECT_EQ(state_.settings.server, server_.url());
  EXPECT_EQ(state_.context, held_);
}

TEST_F(ContextTest, FailedSaveKeepsTheRunningServerAndToken) {
  server_.set_workspace(R"({"context":{"spaces":[],"tasks":[]}})");
  secrets_.set_failing(true);
  std::string before;
  {
    MutexLock g(state_.mutex);
    before = state_.settings.server;
  }
  auto r = save_settings(app_, "http://localhost:" + std::to_string(server_.port()), "fresh", "observer");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("The device token could not be kept in the credential store")) << r.error();
  MutexLock g(state_.mutex);
  EXPECT_EQ(state_.settings.server, before);
  EXPECT_EQ(state_.settings.token, "tok");
  EXPECT_EQ(state_.context, held_);
}

TEST_F(ContextTest, SyncContext) {
  {
    MutexLock g(state_.mutex);
    state_.settings.token = "";
  }
  auto none = sync_context(app_, "observer");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Connect first.");
  EXPECT_TRUE(server_.requests().empty());

  {
    MutexLock g(state_.mutex);
    state_.settings.token = "tok";
  }
  TOKEN_REJECTED.store(true);
  auto ok = sync_context(app_, "main");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_FALSE(TOKEN_REJECTED.load());
  {
    MutexLock g(state_.mutex);
    EXPECT_EQ(state_.context.spaces.at(0).id, "s1");
  }
  EXPECT_EQ(nlohmann::json::parse(*ok)["bridge_key"], "");

  {
    MutexLock g(state_.mutex);
    state_.context = held_;
  }
  server_.answer_next("/api/observer/context", Scripted{503, R"({"error":"Down for a moment."})"});
  auto down = sync_context(app_, "observer");
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error(), "Down for a moment.");
  MutexLock g(state_.mutex);
  EXPECT_EQ(state_.context, held_);
}

TEST_F(ContextTest, EveryPathKeepsAnEqualContextAndSwapsAChangedOne) {
  auto workspace = [](std::string_view keywords, std::string_view task_name, std::string_view ai) {
    return qv::format(R"({{"token":"tok","context":{{"spaces":[{{"id":"s1","key":"acme","name":"Acme","keywords":[{}]}}],
      "tasks":[{{"id":"t1","ref":"A-1","name":"{}","spaceId":"s1"}}]{}}}}})",
                      keywords, task_name, ai);
  };
  const std::string base = workspace(R"("acme")", "Report", "");
  const std::string allowance = workspace(R"("acme")", "Report", R"(,"ai":{"state":"exhausted","monthLeft":0})");
  const std::string renamed_task = workspace(R"("acme")", "Quarterly report", "");
  const std::string new_keyword = workspace(R"("acme","roadrunner")", "Quarterly report", "");
  {
    MutexLock g(state_.mutex);
    state_.known_places["acme.example"] = Place{"s1", 2, 0, false, 1, ""};
  }

  struct Path {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Path> paths = {
      {"resync", [&] { ASSERT_TRUE(sync_context(app_, "observer")); }},
      {"refresh", [&] { refresh_context_once(app_); }},
      {"settings save", [&] { ASSERT_TRUE(save_settings(app_, server_.url(), "tok", "observer")); }},
      {"refetch after a shared place", [&] { ASSERT_TRUE(share_place(app_, "acme.example")); }},
  };
  for (const auto& path : paths) {
    SCOPED_TRACE(path.name);
    server_.set_workspace(base);
    path.run();
    uint64_t generation = 0;
    std::shared_ptr<const ContextPreparation> held;
    {
      MutexLock g(state_.mutex);
      generation = state_.context_generation;
      held = state_.context_preparation;
      ASSERT_TRUE(held && held->index && held->reference) << "prepared before it was installed";
      state_.ai_answers["w"] = AiAnswer{{1}, std::nullopt, AiAnswer::Pending{}, 5};
    }

    // The same context again, with a newer allowance: only the allowance changes.
    server_.set_workspace(allowance);
    path.run();
    {
      MutexLock g(state_.mutex);
      EXPECT_EQ(state_.context_generation, generation);
      EXPECT_EQ(state_.context_preparation, held);
      EXPECT_EQ(state_.ai_answers.size(), 1u);
      ASSERT_TRUE(state_.context.ai);
      EXPECT_EQ(state_.context.ai->state, "exhausted");
    }

    // A changed task is a new context with its own index; the hints are the same.
    server_.set_workspace(renamed_task);
    path.run();
    {
      MutexLock g(state_.mutex);
      EXPECT_EQ(state_.context_generation, generation + 1);
      ASSERT_NE(state_.context_preparation, held);
      EXPECT_NE(state_.context_preparation->index, held->index);
      EXPECT_EQ(state_.context.tasks.at(0).name, "Quarterly report");
      EXPECT_FALSE(state_.context.ai);
      EXPECT_EQ(state_.ai_answers.size(), 1u);
    }

    // Changed hints: the AI answers go.
    server_.set_workspace(new_keyword);
    path.run();
    {
      MutexLock g(state_.mutex);
      EXPECT_EQ(state_.context_generation, generation + 2);
      EXPECT_TRUE(state_.ai_answers.empty());
    }
  }
}

TEST_F(ContextTest, FetchThatEndsAfterTheCredentialsChangedInstallsNothing) {
  // One slow answer each for the loop's attempt and the resync; the token is
  // replaced while they are in flight.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    {
      MutexLock g(state_.mutex);
      state_.settings.token = "tok";
      state_.context = held_;
    }
    server_.answer_next("/api/observer/context",
                        Scripted{.status = 200, .body = R"({"spaces":[],"tasks":[]})",
                                 .delay = std::chrono::milliseconds(300)});
    std::optional<Result<std::string>> answer;
    std::thread t([&] {
      if (round == 0) refresh_context_once(app_);
      else answer = sync_context(app_, "observer");
    });
    ASSERT_TRUE(server_.wait_for_requests(static_cast<size_t>(round + 1), std::chrono::seconds(5)));
    {
      MutexLock g(state_.mutex);
      state_.settings.token = "replaced";
    }
    t.join();
    MutexLock g(state_.mutex);
    EXPECT_EQ(state_.context, held_);
    EXPECT_EQ(state_.context_generation, 0u);
    EXPECT_FALSE(state_.context_preparation);
    if (answer) {
      EXPECT_TRUE(*answer);
    }
  }
}

TEST_F(ContextTest, RefreshLoopWaitsAfterEachAttempt) {
  SteppedTimer timers(clock_, runtime_);
  app_.runtime = &timers;
  auto take = [&] {
    EXPECT_EQ(timers.pending(), 1u);
    if (timers.pending() == 0) return SteppedTimer::Wait{std::chrono::milliseconds(0), [] {}};
    return timers.take();
  };

  start_context_refresh_loop(app_);
  SteppedTimer::Wait first = take();
  EXPECT_EQ(first.delay, std::chrono::milliseconds(900'000));
  EXPECT_TRUE(server_.requests().empty());  // the wait comes before the first attempt

  // The next wait is set only once the (slow) attempt has ended.
  server_.answer_next("/api/observer/context",
                      Scripted{.status = 200, .body = R"({"spaces":[],"tasks":[]})",
                               .delay = std::chrono::milliseconds(200)});
  std::thread t([&] { first.fn(); });
  ASSERT_TRUE(server_.wait_for_requests(1, std::chrono::seconds(5)));
  EXPECT_EQ(timers.pending(), 0u);
  t.join();
  {
    MutexLock g(state_.mutex);
    EXPECT_TRUE(state_.context.spaces.empty());
  }
  SteppedTimer::Wait second = take();
  EXPECT_EQ(second.delay, std::chrono::milliseconds(900'000));

  // A failing attempt leaves the context; without a token nothing is sent; the loop goes on.
  {
    MutexLock g(state_.mutex);
    state_.context = held_;
  }
  server_.answer_next("/api/observer/context", Scripted{500, ""});
  second.fn();
  {
    MutexLock g(state_.mutex);
    EXPECT_EQ(state_.context, held_);
    state_.settings.token = "";
  }
  take().fn();
  EXPECT_EQ(server_.requests().size(), 2u);
  EXPECT_EQ(take().delay, std::chrono::milliseconds(900'000));
  app_.runtime = &runtime_;
}

// The commands' own spawn is the dispatcher's (tests/app).
TEST_F(ContextTest, InitialFetchRunsOnTheRuntimeAndTheCommandsAnswer) {
  start_initial_context_fetch(app_);
  ASSERT_TRUE(eventually([&] {
    MutexLock g(state_.mutex);
    return !state_.context.spaces.empty() && state_.context.spaces[0].id == "s1";
  }));

  EXPECT_TRUE(cmd_sync_context(app_, {"observer"}));
  EXPECT_FALSE(cmd_save_settings(app_, {"observer"}, "nope", "tok"));
}

}  // namespace qv
