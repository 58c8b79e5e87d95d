// The observer pass driven with a fake clock, fake senses and a recording
// shell, against the real loopback stand-in of the server.
#include "engine/tick.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "engine/claim_requests.h"
#include "api/context.h"
#include "api/quit.h"
#include "base/dates.h"
#include "core/day_files.h"
#include "core/held_context.h"
#include "base/runtime.h"
#include "engine/claim_commands.h"
#include "engine/engine.h"
#include "engine/claim_commands.h"
#include "support/connected_state.h"
#include "support/eventually.h"

namespace qv {
namespace {

using nlohmann::json;

constexpr const char* WORKSPACE = R"({
  "token": "tok",
  "context": {
    "spaces": [
      {"id": "s1", "key": "acme", "name": "Acme", "addresses": ["acme.example.com"], "private": false},
      {"id": "s2", "key": "hid", "name": "Hidden Co", "addresses": ["hidden.example.org"]}
    ],
    "tasks": [{"id": "t1", "ref": "AC-1", "name": "Report", "spaceId": "s1"}]
  }
})";

class TickTest : public ConnectedStateTest {
 protected:
  TickTest() : ConnectedStateTest(WORKSPACE, "qv-tick-") {}
  void SetUp() override {
    ConnectedStateTest::SetUp();
    MutexLock g(state_.mutex);
    state_.settings.auto_start = false;
    state_.settings.ai = false;
    state_.settings.ocr = false;
    replace_context(state_, *parse_observer_context(json::parse(WORKSPACE)["context"].dump()));

    senses_.sample = [this] { return sample_; };
    senses_.recent_tab = [this] { return tab_; };
    senses_.onair = [this](const std::string&, uint64_t) { return onair_; };
    senses_.has_verdict = [](const std::string&) { return true; };
  }
  void TearDown() override {
    // The tasks the passes spawned still use the state, the shell and the server.
    EXPECT_TRUE(runtime_.wait_for_tasks(std::chrono::seconds(40)));
    ConnectedStateTest::TearDown();
  }

  // A browser showing a page of the client's listed address.
  void front_tab(std::string url, std::string title = "Board") {
    sample_ = Sample{"firefox", title + " - Mozilla Firefox", 0};
    tab_ = TabReport{std::move(url), std::move(title), "", clock_.unix_seconds(), clock_.monotonic_millis()};
  }
  void front_app(std::string app, std::string title, uint32_t idle = 0) {
    sample_ = Sample{std::move(app), std::move(title), idle};
    tab_.reset();
  }

  // passes passes, the clock moving on two seconds before each.
  void run(int passes) {
    for (int i = 0; i < passes; ++i) {
      clock_.advance_seconds(2);
      observer_tick(app_, senses_, memory_);
    }
  }

  std::vector<RecordingShell::Event> events_named(std::string_view name) const {
    std::vector<RecordingShell::Event> out;
    for (auto& e : shell_.events())
      if (e.event == name) out.push_back(e);
    return out;
  }
  // The last status sent to a window, as JSON.
  json last_status(std::string_view window) const {
    auto all = events_named("obs://status");
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if (it->label == window) return json::parse(it->payload);
    return nullptr;
  }
  // Runs f under the state lock (tasks may be running); f says
  // REQUIRES(state_.mutex).
  template <class F>
  auto locked(F&& f) EXCLUDES(state_.mutex) {
    MutexLock g(state_.mutex);
    return f();
  }
  ClaimEntry* claim(const std::string& id) REQUIRES(state_.mutex) {
    auto it = state_.claims.find(id);
    return it == state_.claims.end() ? nullptr : &it->second;
  }
  ClaimEntry started_claim(std::string label) {
    ClaimEntry e;
    e.label = e.display_label = e.target = std::move(label);
    e.kind = "label";
    e.started = true;
    e.started_unix = clock_.unix_seconds() - 100;
    e.last_seen = clock_.unix_seconds();
    return e;
  }

  TickSenses senses_;
  TickMemory memory_;
  std::optional<Sample> sample_;
  std::optional<TabReport> tab_;
  OnAir onair_ = OnAir::unknown;
};

TEST_F(TickTest, GateSendsOneStatusAndLeavesClaimsAlone) {
  {
    MutexLock g(state_.mutex);
    state_.claims["other"] = started_claim("Working on something else");
  }
  struct Case {
    std::string token;
    bool observing;
    bool rejected;
    std::string why;
    bool connected;
  } cases[] = {
      {"", true, false, "Not connected.", false},
      {"tok", true, true, "Not connected.", false},
      {"tok", false, false, "Paused.", true},
  };
  for (const auto& c : cases) {
    shell_.clear();
    {
      MutexLock g(state_.mutex);
      state_.settings.token = c.token;
      state_.settings.observing = c.observing;
    }
    TOKEN_REJECTED = c.rejected;
    front_app("evince", "Acme invoice.pdf");
    run(1);
    json st = last_status("observer");
    EXPECT_EQ(st["why"], c.why);
    EXPECT_EQ(st["connected"], c.connected);
    EXPECT_EQ(st["app"], "");
    EXPECT_EQ(st["title"], "");
    EXPECT_FALSE(last_status("main").is_null());
    {
      MutexLock g(state_.mutex);
      ASSERT_NE(claim("other"), nullptr);
      EXPECT_FALSE(claim("other")->busy) << "a paused pass never ends a claim";
    }
  }
  MutexLock g(state_.mutex);
  EXPECT_TRUE(state_.journal.empty());
  EXPECT_TRUE(server_.requests_to("/api/observer/claim").empty());
}

TEST_F(TickTest, SuggestionAfterNinetySecondsOfFocusAndNotAgainForHalfAnHour) {
  front_tab("https://acme.example.com/board");
  run(44);
  EXPECT_TRUE(events_named("obs://suggestion").empty());
  {
    MutexLock g(state_.mutex);
    EXPECT_EQ(claim("client:s1")->focus_secs, 88u);
  }
  run(1);
  auto sugg = events_named("obs://suggestion");
  ASSERT_EQ(sugg.size(), 2u);
  EXPECT_EQ(sugg[0].label, "observer");
  EXPECT_EQ(sugg[0].payload,
            R"({"identity":"client:s1","label":"Working on Acme","kind":"label","target":"Working on Acme","focus_secs":90})");
  EXPECT_EQ(sugg[1].label, "main");
  // The suggestion comes before the status of the same pass.
  auto all = shell_.events();
  EXPECT_EQ(all[all.size() - 2].event, "obs://status");
  EXPECT_EQ(all[all.size() - 4].event, "obs://suggestion");

  shell_.clear();
  run(890);  // up to 1780 s after the offer
  EXPECT_TRUE(events_named("obs://suggestion").empty());
  run(10);
  EXPECT_EQ(events_named("obs://suggestion").size(), 2u);
  EXPECT_TRUE(server_.requests_to("/api/observer/claim").empty()) << "automatic start is off";
}

TEST_F(TickTest, AutomaticStartRunsTheClaimOnTheServer) {
  {
    MutexLock g(state_.mutex);
    state_.settings.auto_start = true;
  }
  front_tab("https://acme.example.com/board");
  run(45);
  EXPECT_TRUE(events_named("obs://suggestion").empty());
  ASSERT_TRUE(eventually([&] { return !events_named("obs://started").empty(); }));
  auto reqs = server_.requests_to("/api/observer/claim");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, R"({"action":"start","label":"Working on Acme","minutes":240})");
  EXPECT_EQ(server_.open_claims(), (std::vector<std::string>{"label:Working on Acme"}));
  run(1);
  json st = last_status("observer");
  ASSERT_EQ(st["active"].size(), 1u);
  EXPECT_EQ(st["active"][0]["identity"], "client:s1");
  EXPECT_EQ(st["why"], "An address listed for this client. Claimed.");
  EXPECT_EQ(st["focus_secs"], 0);
}

TEST_F(TickTest, RefusedStartIsRetriedAfterTwoMinutes) {
  {
    MutexLock g(state_.mutex);
    state_.settings.auto_start = true;
  }
  server_.answer_next("/api/observer/claim", test::Scripted{409, R"({"error":"Busy"})"});
  front_tab("https://acme.example.com/board");
  run(45);
  ASSERT_TRUE(eventually([&] { return !events_named("obs://error").empty(); }));
  ASSERT_TRUE(eventually([&] { return locked([&]() REQUIRES(state_.mutex) { return !claim("client:s1")->busy; }); }));
  run(1);
  EXPECT_EQ(last_status("observer")["why"], "The last start was refused; trying again in 118 s.");
  run(58);
  EXPECT_EQ(server_.requests_to("/api/observer/claim").size(), 1u);
  run(2);
  ASSERT_TRUE(eventually([&] { return server_.requests_to("/api/observer/claim").size() == 2; }));
}

TEST_F(TickTest, PassesMatchWithTheIndexTheRefreshPrepared) {
  // The refresh prepares the new context before it takes the lock; the passes
  // after it prepare nothing of their own, and neither does an unchanged refresh.
  json ws = json::parse(WORKSPACE);
  ws["context"]["spaces"][0]["addresses"].push_back("acme.example.net");
  server_.set_workspace(ws.dump());
  refresh_context_once(app_);
  {
    MutexLock g(state_.mutex);
    ASSERT_EQ(state_.context_generation, 2u);
  }
  front_tab("https://acme.example.net/board");
  run(3);
  EXPECT_EQ(last_status("observer")["match_label"], "Working on Acme");
  refresh_context_once(app_);
  {
    MutexLock g(state_.mutex);
    EXPECT_EQ(state_.context_generation, 2u);
  }
  run(1);
  EXPECT_EQ(memory_.recognition.preparations(), 0u);
}

TEST_F(TickTest, PassesRunWhileResyncsInstall) {
  // Resyncs alternate between two contexts while the passes run: each pass
  // sees one context whole with its own index, and none prepares one.
  json a = json::parse(WORKSPACE);
  json b = a;
  b["context"]["spaces"][0]["addresses"].push_back("acme.example.net");
  constexpr int RESYNCS = 20;
  front_tab("https://acme.example.com/board");
  run(1);  // the context of SetUp came with nothing prepared: this pass prepares it
  std::atomic<bool> done{false};
  std::thread resyncs([&] {
    for (int i = 0; i < RESYNCS; ++i) {
      server_.set_workspace((i % 2 ? a : b).dump());
      EXPECT_TRUE(sync_context(app_, "observer"));
    }
    done = true;
  });
  int passes = 0;
  while (!done || passes < 3) {
    run(1);
    ++passes;
    EXPECT_EQ(last_status("observer")["match_label"], "Working on Acme");
  }
  resyncs.join();
  MutexLock g(state_.mutex);
  EXPECT_EQ(state_.context_generation, 1u + RESYNCS);
  EXPECT_EQ(memory_.recognition.preparations(), 1u);
}

// An offer that the panel took away with the connection, before the user
// answered it, is made again once connected, or started with automatic start
// on; a dismissal or a start of the offer holds as it did. Each case: Acme
// offered at 90 s of focus, the answer, the gap, automatic start as the case
// says, then the passes after it.
TEST_F(TickTest, AnOfferTheConnectionTookIsMadeAgainAndAnAnswerHolds) {
  enum class Answer { none, dismissed, started_and_stopped };
  enum class Gap { none, token_refused, paused };
  struct Case {
    const char* name;
    Answer answer;
    Gap gap;
    bool auto_start;
    bool offered_again;  // in the first pass after the gap
    bool started;        // the same
  } cases[] = {
      {"unanswered, the token refused", Answer::none, Gap::token_refused, false, true, false},
      {"unanswered, the token refused, automatic start on", Answer::none, Gap::token_refused, true, false, true},
      {"unanswered, automatic start switched on", Answer::none, Gap::none, true, false, true},
      {"unanswered, paused (the offer stays shown)", Answer::none, Gap::paused, false, false, false},
      {"dismissed, the token refused", Answer::dismissed, Gap::token_refused, false, false, false},
      {"dismissed, the token refused, automatic start on", Answer::dismissed, Gap::token_refused, true, false, false},
      {"started and stopped, the token refused", Answer::started_and_stopped, Gap::token_refused, false, false, false},
      {"started and stopped, the token refused, automatic start on", Answer::started_and_stopped, Gap::token_refused,
       true, false, false},
  };
  const std::string acme = "client:s1";
  auto start_requests = [&] {
    size_t n = 0;
    for (const auto& r : server_.requests_to("/api/observer/claim")) n += json::parse(r.body)["action"] == "start";
    return n;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(runtime_.wait_for_tasks(std::chrono::seconds(40)));
    {
      MutexLock g(state_.mutex);
      state_.claims.clear();
      state_.offered_at.clear();
      state_.unanswered_offers.clear();
      state_.settings.auto_start = false;
    }
    server_.set_open_claims({});
    shell_.clear();
    front_tab("https://acme.example.com/board");
    run(45);
    ASSERT_EQ(events_named("obs://suggestion").size(), 2u);

    if (c.answer == Answer::dismissed) {
      EXPECT_EQ(*cmd_dismiss_suggestion(app_, acme), "null");
    } else if (c.answer == Answer::started_and_stopped) {
      ASSERT_EQ(*cmd_accept_suggestion(app_, acme, "label", "Working on Acme", "Working on Acme"), "null");
      EXPECT_EQ(*cmd_stop_claim(app_, acme), "null");
      ASSERT_TRUE(runtime_.wait_for_tasks(std::chrono::seconds(40)));
      {
        MutexLock g(state_.mutex);
        ASSERT_EQ(claim(acme), nullptr);
      }
    }
    // No answer in flight may clear the flag again behind the test's back.
    ASSERT_TRUE(runtime_.wait_for_tasks(std::chrono::seconds(40)));
    if (c.gap == Gap::token_refused) {
      TOKEN_REJECTED = true;
      run(1);
      EXPECT_EQ(last_status("observer")["why"], "Not connected.");
      TOKEN_REJECTED = false;
    } else if (c.gap == Gap::paused) {
      {
        MutexLock g(state_.mutex);
        state_.settings.observing = false;
      }
      run(1);
      {
        MutexLock g(state_.mutex);
        state_.settings.observing = true;
      }
    }
    {
      MutexLock g(state_.mutex);
      state_.settings.auto_start = c.auto_start;
    }

    shell_.clear();
    server_.clear_requests();
    run(1);
    ASSERT_TRUE(runtime_.wait_for_tasks(std::chrono::seconds(40)));
    EXPECT_EQ(events_named("obs://suggestion").size(), c.offered_again ? 2u : 0u);
    EXPECT_EQ(start_requests(), c.started ? 1u : 0u);
    // Nor later, once the entry has gathered its focus again (a stopped
    // claim's entry starts from nothing).
    run(45);
    ASSERT_TRUE(runtime_.wait_for_tasks(std::chrono::seconds(40)));
    EXPECT_EQ(events_named("obs://suggestion").size(), c.offered_again ? 2u : 0u);
    EXPECT_EQ(start_requests(), c.started ? 1u : 0u);
  }
}

// Of the offers that went with the connection, only the window in front is
// offered again at once; another one once it is in front again. The same for
// an automatic start of an offer that is shown.
TEST_F(TickTest, OffersThatWentWithTheConnectionComeBackWithTheirWindows) {
  auto offered = [&] {
    std::vector<std::string> ids;
    for (const auto& e : events_named("obs://suggestion"))
      if (e.label == "observer") ids.push_back(json::parse(e.payload)["identity"]);
    return ids;
  };
  front_tab("https://acme.example.com/board");
  run(45);
  front_tab("https://hidden.example.org/files", "Plans");
  run(45);
  ASSERT_EQ(offered(), (std::vector<std::string>{"client:s1", "client:s2"}));
  ASSERT_TRUE(runtime_.wait_for_tasks(std::chrono::seconds(40)));  // no answer in flight clears the flag
  TOKEN_REJECTED = true;
  run(1);
  TOKEN_REJECTED = false;
  shell_.clear();
  run(1);
  EXPECT_EQ(offered(), (std::vector<std::string>{"client:s2"}));
  front_tab("https://acme.example.com/board");
  run(2);
  EXPECT_EQ(offered(), (std::vector<std::string>{"client:s2", "client:s1"}));

  // Automatic start switched on: the offer shown for the window in front
  // starts; the other one waits for its window.
  front_tab("https://hidden.example.org/files", "Plans");
  {
    MutexLock g(state_.mutex);
    state_.settings.auto_start = true;
  }
  run(1);
  ASSERT_TRUE(runtime_.wait_for_tasks(std::chrono::seconds(40)));
  EXPECT_EQ(server_.open_claims(), (std::vector<std::string>{"label:Working on something else"}));
  MutexLock g(state_.mutex);
  EXPECT_FALSE(claim("client:s1")->started || claim("client:s1")->busy);
}

// An automatic start that met a refused token was never judged by the
// server: once connected again it is made at once, not two minutes later.
TEST_F(TickTest, AStartThatMetARefusedTokenIsMadeOnceConnected) {
  {
    MutexLock g(state_.mutex);
    state_.settings.auto_start = true;
  }
  server_.answer_next("/api/observer/claim", test::Scripted{401, R"({"error":"Unknown or expired device token."})"});
  front_tab("https://acme.example.com/board");
  // The presence reports go first, so that none can clear the flag after
  // the start's answer set it; the start's pass reports nothing.
  run(44);
  ASSERT_TRUE(runtime_.wait_for_tasks(std::chrono::seconds(40)));
  run(1);
  ASSERT_TRUE(runtime_.wait_for_tasks(std::chrono::seconds(40)));
  ASSERT_EQ(server_.requests_to("/api/observer/claim").size(), 1u);
  EXPECT_TRUE(TOKEN_REJECTED.load());
  ASSERT_EQ(events_named("obs://error").size(), 1u);
  EXPECT_EQ(events_named("obs://error")[0].payload, R"("Unknown or expired device token.")");
  run(1);
  EXPECT_EQ(last_status("observer")["why"], "Not connected.");

  TOKEN_REJECTED = false;  // the user connected again
  run(1);
  ASSERT_TRUE(runtime_.wait_for_tasks(std::chrono::seconds(40)));
  EXPECT_EQ(server_.requests_to("/api/observer/claim").size(), 2u);
  EXPECT_EQ(server_.open_claims(), (std::vector<std::string>{"label:Working on Acme"}));
  MutexLock g(state_.mutex);
  ASSERT_NE(claim("client:s1"), nullptr);
  EXPECT_TRUE(claim("client:s1")->started);
}

TEST_F(TickTest, PrivateClientNeverReachesMain) {
  {
    MutexLock g(state_.mutex);
    state_.claims["client:s2"] = started_claim("Working on something else");
    state_.claims["client:s2"].display_label = "Hidden Co (private, team sees \"something else\")";
  }
  front_tab("https://hidden.example.org/files", "Plans");
  run(1);
  json local = last_status("observer");
  json remote = last_status("main");
  EXPECT_EQ(local["match_label"], "Working on Hidden Co (private, kept off /now)");
  EXPECT_EQ(remote["match_label"], "Working on a private space");
  EXPECT_EQ(remote["title"], "");
  EXPECT_EQ(remote["active"][0]["display_label"], "Working on something else");
  EXPECT_EQ(local["active"][0]["display_label"], "Hidden Co (private, team sees \"something else\")");
  EXPECT_EQ(remote["last_question"], nullptr);
  // Presence names the program, not the private client.
  ASSERT_TRUE(eventually([&] { return !server_.requests_to("/api/observer/presence").empty(); }));
  EXPECT_EQ(json::parse(server_.requests_to("/api/observer/presence")[0].body)["text"], "In Firefox");

  // The away path, where one status used to go to every window, keeps it too.
  shell_.clear();
  front_app("firefox", "x", 300);
  run(1);
  EXPECT_EQ(last_status("main")["active"][0]["display_label"], "Working on something else");
  for (const auto& e : events_named("obs://status")) EXPECT_NE(e.label, "") << "each window gets its own copy";
}

TEST_F(TickTest, AwayEndsLiveClaimsDropsSuggestionsAndKeepsStartsInFlight) {
  {
    MutexLock g(state_.mutex);
    state_.claims["client:s1"] = started_claim("Working on Acme");
    state_.claims["other"] = started_claim("Working on something else");
    state_.claims["other"].busy = true;  // its end is in flight
    state_.claims["meeting"].label = "In a meeting";  // a suggestion
    state_.claims["meeting"].last_seen = clock_.unix_seconds();
    state_.claims["client:s2"].busy = true;  // a start in flight
  }
  server_.set_open_claims({"label:Working on Acme"});
  front_app("evince", "Acme invoice.pdf", 299);
  run(1);
  {
    MutexLock g(state_.mutex);
    EXPECT_FALSE(claim("client:s1")->busy) << "299 s idle is not away";
  }
  front_app("evince", "Acme invoice.pdf", 300);
  run(1);
  EXPECT_EQ(last_status("observer")["why"], "Away: no input for five minutes, so every claim ended.");
  EXPECT_EQ(last_status("observer")["idle"], true);
  {
    MutexLock g(state_.mutex);
    EXPECT_EQ(claim("meeting"), nullptr);
    EXPECT_NE(claim("client:s2"), nullptr);
    EXPECT_NE(claim("other"), nullptr);
  }
  ASSERT_TRUE(
      eventually([&] { return locked([&]() REQUIRES(state_.mutex) { return claim("client:s1") == nullptr; }); }));
  EXPECT_EQ(events_named("obs://ended")[0].payload, R"({"label":"Working on Acme","reason":"idle"})");
  EXPECT_EQ(server_.requests_to("/api/observer/claim").size(), 1u);
  run(1);  // away again: nothing left to end
  EXPECT_EQ(server_.requests_to("/api/observer/claim").size(), 1u);
}

TEST_F(TickTest, AMomentWithoutAFrontWindowIsNotAway) {
  {
    MutexLock g(state_.mutex);
    state_.claims["client:s1"] = started_claim("Working on Acme");
  }
  front_tab("https://acme.example.com/board");
  run(1);
  sample_.reset();
  run(1);
  {
    MutexLock g(state_.mutex);
    EXPECT_FALSE(claim("client:s1")->busy);
  }
  // Both windows hear of the gap instead of keeping the last window's story.
  for (const char* window : {"observer", "main"}) {
    json st = last_status(window);
    EXPECT_EQ(st["why"], "No window in front for a moment: the claims stay open for now.") << window;
    EXPECT_EQ(st["app"], "") << window;
    EXPECT_EQ(st["title"], "") << window;
    EXPECT_EQ(st["idle"], false) << window;
    EXPECT_EQ(st["active"].size(), 1u) << window;
  }
  front_tab("https://acme.example.com/board");
  run(1);
  {
    MutexLock g(state_.mutex);
    EXPECT_FALSE(claim("client:s1")->busy);
  }
  sample_.reset();
  run(150);  // 300 s without a window, measured from the first empty pass
  {
    MutexLock g(state_.mutex);
    EXPECT_FALSE(claim("client:s1")->busy);
  }
  run(1);
  // The claim's end runs as a task: it is busy, or already ended and gone.
  EXPECT_TRUE(locked([&]() REQUIRES(state_.mutex) {
    ClaimEntry* c = claim("client:s1");
    return c == nullptr || c->busy;
  }));
  EXPECT_EQ(last_status("observer")["idle"], true);
  ASSERT_TRUE(
      eventually([&] { return locked([&]() REQUIRES(state_.mutex) { return claim("client:s1") == nullptr; }); }));
  EXPECT_NE(server_.requests_to("/api/observer/claim").at(0).body.find("\"end\""), std::string::npos);
}

TEST_F(TickTest, StartedClaimsEndWhenTheWorkMovedOn) {
  {
    MutexLock g(state_.mutex);
    state_.claims["client:s1"] = started_claim("Working on Acme");
    state_.claims["other"] = started_claim("Working on something else");
  }
  front_app("evince", "notes.pdf");
  run(1);
  // "other" ends because a client claim runs; the client's own stays until unseen 601 s.
  ASSERT_TRUE(eventually([&] { return locked([&]() REQUIRES(state_.mutex) { return claim("other") == nullptr; }); }));
  EXPECT_FALSE(locked([&]() REQUIRES(state_.mutex) { return claim("client:s1")->busy; }));
  run(299);  // unseen 600 s
  EXPECT_FALSE(locked([&]() REQUIRES(state_.mutex) { return claim("client:s1")->busy; }));
  run(1);  // 602 s
  ASSERT_TRUE(eventually([&] { return server_.requests_to("/api/observer/claim").size() == 2; }));
  ASSERT_TRUE(eventually([&] { return events_named("obs://ended").size() == 4; }));
  for (const auto& e : events_named("obs://ended")) EXPECT_NE(e.payload.find("moved-on"), std::string::npos);
}

TEST_F(TickTest, ChatAppKeepsARunningClaimButNeverStartsOne) {
  {
    MutexLock g(state_.mutex);
    state_.settings.auto_start = true;
    front_app("slack", "Acme | general");
    state_.context.spaces[0].keywords = {"acme"};
    replace_context(state_, state_.context);
  }
  run(60);
  MutexLock g(state_.mutex);
  EXPECT_EQ(claim("client:s1"), nullptr);
  EXPECT_TRUE(server_.requests_to("/api/observer/claim").empty());
}

TEST_F(TickTest, JournalCountsTwoSecondsAPassAndSavesOnceAMinute) {
  front_tab("https://acme.example.com/board");
  run(3);
  std::string today;
  {
    MutexLock g(state_.mutex);
    today = state_.current_day;
    const JournalEntry& e = state_.journal.at("client:s1");
    EXPECT_EQ(e.secs, 6u);
    EXPECT_EQ(e.kind, "space");
    EXPECT_EQ(e.label, "Acme");
    EXPECT_EQ(e.sources.at("firefox"), 6u);
  }
  // The first pass saved at once (nothing saved since start); the next save waits a minute.
  auto on_disk = [&] { return load_journal(*app_.files, dir_, today); };
  EXPECT_EQ(on_disk().at("client:s1").secs, 2u);
  run(27);  // 58 s after the save
  EXPECT_EQ(on_disk().at("client:s1").secs, 2u);
  run(1);  // 60 s after it
  EXPECT_EQ(on_disk().at("client:s1").secs, 62u);
  front_app("evince", "notes.pdf");
  run(1);
  MutexLock g(state_.mutex);
  EXPECT_EQ(state_.journal.at("app:evince").label, "In Evince");
}

TEST_F(TickTest, NewDayStartsFromThatDaysFileNeverOverwritingIt) {
  front_tab("https://acme.example.com/board");
  run(1);
  std::string first_day;
  {
    MutexLock g(state_.mutex);
    first_day = state_.current_day;
  }
  // The clock steps back to yesterday, whose journal is on disk.
  const std::string yesterday = day_text(clock_.unix_seconds() - DAY_SECS);
  write_journal(*app_.files, dir_, yesterday,
                {{"app:vim", JournalEntry{"In Vim", "app", "", "", 5000, "", {{"vim", 5000}}}}});
  clock_.set_unix_seconds(clock_.unix_seconds() - DAY_SECS);
  run(1);
  {
    MutexLock g(state_.mutex);
    EXPECT_EQ(state_.current_day, yesterday);
    EXPECT_EQ(state_.journal.at("app:vim").secs, 5000u);
    EXPECT_EQ(state_.journal.at("client:s1").secs, 2u);
  }
  EXPECT_EQ(load_journal(*app_.files, dir_, yesterday).at("app:vim").secs, 5000u);
  EXPECT_EQ(load_journal(*app_.files, dir_, first_day).at("client:s1").secs, 2u) << "the day that ended was saved";
}

TEST_F(TickTest, DecisionLogGetsALineOnlyWhenTheExplanationChanges) {
  {
    MutexLock g(state_.mutex);
    state_.claims["client:s1"] = started_claim("Working on Acme");
  }
  front_tab("https://acme.example.com/board");
  run(3);
  front_app("evince", "notes.pdf");
  run(2);
  EXPECT_EQ(decision_lines(), (std::vector<std::string>{
                                  "a client | An address listed for this client. Claimed.",
                                  "nothing to claim | Nothing recognised; a client claim is already running, so no "
                                  "\"something else\".",
                              }));
}

TEST_F(TickTest, PresenceOnChangeAndOnceAMinuteWithLiveClaims) {
  {
    MutexLock g(state_.mutex);
    state_.claims["client:s1"] = started_claim("Working on Acme");
  }
  front_tab("https://acme.example.com/board");
  run(1);
  ASSERT_TRUE(eventually([&] { return server_.requests_to("/api/observer/presence").size() == 1; }));
  EXPECT_EQ(server_.requests_to("/api/observer/presence")[0].body,
            R"({"liveLabels":["Working on Acme"],"liveTaskIds":[],"text":"Working on Acme"})");
  run(29);  // 58 s later: nothing new
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(server_.requests_to("/api/observer/presence").size(), 1u);
  run(1);
  ASSERT_TRUE(eventually([&] { return server_.requests_to("/api/observer/presence").size() == 2; }));
  // Paused: one empty report, with empty lists although the claim still runs.
  {
    MutexLock g(state_.mutex);
    state_.settings.observing = false;
  }
  run(3);
  ASSERT_TRUE(eventually([&] { return server_.requests_to("/api/observer/presence").size() == 3; }));
  EXPECT_EQ(server_.requests_to("/api/observer/presence")[2].body, R"({"liveLabels":[],"liveTaskIds":[],"text":""})");
}

TEST_F(TickTest, MeetingClaimWaitsFiveMinutesWithMicrophoneAndCameraOff) {
  {
    MutexLock g(state_.mutex);
    state_.settings.auto_start = true;
  }
  onair_ = OnAir::off;
  front_app("zoom", "Zoom Meeting");
  run(45);
  EXPECT_TRUE(server_.requests_to("/api/observer/claim").empty());
  EXPECT_EQ(last_status("observer")["why"],
            "A call, microphone and camera off: a meeting after 5 min in front, 90 s so far.");
  {
    MutexLock g(state_.mutex);
    EXPECT_EQ(state_.journal.at("meeting").secs, 90u);
  }
  run(105);
  ASSERT_TRUE(eventually([&] { return server_.requests_to("/api/observer/claim").size() == 1; }));
  EXPECT_EQ(json::parse(server_.requests_to("/api/observer/claim")[0].body)["label"], "In a meeting");
}

// ---- The claim, place and context commands ----

TEST_F(TickTest, StopAndUndoEndClaimsAndTeach) {
  {
    MutexLock g(state_.mutex);
    state_.claims["client:s1"] = started_claim("Working on Acme");
    state_.claims["meeting"] = started_claim("In a meeting");
    state_.match_windows["s1"] = {"Firefox", "Board"};
    state_.match_places["s1"] = "acme.example.com";
    state_.known_places["acme.example.com"] = Place{"s1", 5, 0, false, 1, ""};
    state_.current_call_key = "zoom|zoom meeting";
    for (int i = 0; i < 20; ++i) state_.user_corrections.push_back(Correction{"x", "X", "", "", uint64_t(i)});
  }

  EXPECT_EQ(*cmd_undo_claim(app_, "client:s1"), "null");
  EXPECT_EQ(*cmd_stop_claim(app_, "meeting"), "null");
  EXPECT_EQ(*cmd_stop_claim(app_, "meeting"), "null") << "its end is already in flight";
  ASSERT_TRUE(eventually([&] { return server_.requests_to("/api/observer/claim").size() == 2; }));
  ASSERT_TRUE(eventually([&] { return events_named("obs://ended").size() == 4; }));

  MutexLock g(state_.mutex);
  EXPECT_TRUE(state_.known_places.at("acme.example.com").mixed);
  ASSERT_EQ(state_.user_corrections.size(), 20u);
  EXPECT_EQ(state_.user_corrections.back(), (Correction{"s1", "Acme", "Firefox", "Board", clock_.unix_seconds()}));
  EXPECT_EQ(state_.user_corrections.front().at, 1u);
  EXPECT_EQ(load_corrections(*app_.files, dir_), state_.user_corrections);
  EXPECT_TRUE(load_places(*app_.files, dir_).at("acme.example.com").mixed);
  EXPECT_EQ(state_.stopped_call, (std::pair<std::string, uint64_t>{"zoom|zoom meeting", clock_.unix_seconds()}));
  EXPECT_EQ(state_.call_seen_at, 0u);
}

TEST_F(TickTest, UndoOfAPrivateOrUnknownClientRecordsNoCorrection) {
  for (std::string id : {"client:s2", "client:nope", "client:"}) {
    {
      // The end of the previous claim may be running on the pool already.
      MutexLock g(state_.mutex);
      state_.claims[id] = started_claim("Working on something else");
      state_.match_windows[id.substr(7)] = {"Firefox", "Plans"};
    }
    EXPECT_EQ(*cmd_undo_claim(app_, id), "null");
  }
  ASSERT_TRUE(eventually([&] { return server_.requests_to("/api/observer/claim").size() == 3; }));
  MutexLock g(state_.mutex);
  EXPECT_TRUE(state_.user_corrections.empty());
}

TEST_F(TickTest, ListsForThePanel) {
  ObserverContext ctx;
  for (const char* n : {"beta", "Alpha", "alpha"}) ctx.spaces.push_back(CtxSpace{n, n, n, {}, {}, {}, true});
  for (int i = 0; i < 250; ++i) ctx.tasks.push_back(CtxTask{"t" + std::to_string(i), "R", "N", "beta"});
  {
    MutexLock g(state_.mutex);
    replace_context(state_, ctx);
  }
  EXPECT_EQ(*cmd_context_spaces(app_),
            R"([{"id":"Alpha","name":"Alpha"},{"id":"alpha","name":"alpha"},{"id":"beta","name":"beta"}])");
  auto tasks = json::parse(*cmd_space_tasks(app_, "beta"));
  EXPECT_EQ(tasks.size(), 200u);
  EXPECT_EQ(tasks[0], json::parse(R"({"id":"t0","ref":"R","name":"N"})"));
  EXPECT_EQ(*cmd_space_tasks(app_, "nope"), "[]");

  {
    MutexLock g(state_.mutex);
    for (int i = 0; i < 250; ++i)
      state_.known_places["p" + std::to_string(i)] = Place{"beta", 2, 0, false, uint64_t(i), ""};
    state_.known_places["gone"] = Place{"missing", 9, 0, false, 999, ""};
    state_.known_places["mixed"] = Place{"beta", 9, 0, true, 998, ""};
  }
  auto rows = json::parse(*cmd_learned_places(app_));
  ASSERT_EQ(rows.size(), 200u);
  EXPECT_EQ(rows[0], json::parse(R"({"place":"p249","space_id":"beta","client":"beta","shared":false,"agreed":2})"));
  EXPECT_EQ(rows[199]["place"], "p50");

  EXPECT_EQ(*cmd_forget_place(app_, "p249"), "null");
  {
    MutexLock g(state_.mutex);
    EXPECT_TRUE(state_.known_places.at("p249").mixed);
  }
  EXPECT_EQ(json::parse(*cmd_learned_places(app_))[0]["place"], "p248");
  EXPECT_EQ(*cmd_dismiss_suggestion(app_, "never-suggested"), "null");
  MutexLock g(state_.mutex);
  EXPECT_EQ(state_.offered_at.at("never-suggested"), clock_.unix_seconds());
}

}  // namespace
}  // namespace qv
