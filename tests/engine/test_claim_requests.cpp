// Claim start, end and end of all against the stand-in, with their events and
// decision-log lines.
#include <gtest/gtest.h>

#include <future>

#include "engine/claim_requests.h"
#include "api/api_fixture.h"

namespace qv {

namespace {

using test::Scripted;
using Ev = RecordingShell::Event;

class ClaimsTest : public ApiTest {
 protected:
  // Runs body on a thread while the stand-in holds the claim answer, calls
  // meanwhile() once the request has arrived, then lets the answer go.
  void during_request(const std::function<void()>& body, const std::function<void()>& meanwhile,
                      Scripted answer = Scripted{200, "{}"}) {
    answer.delay = std::chrono::milliseconds(300);
    server_.answer_next("/api/observer/claim", answer);
    size_t before = server_.requests().size();
    std::thread t(body);
    ASSERT_TRUE(server_.wait_for_requests(before + 1, std::chrono::seconds(5)));
    {
      MutexLock g(state_.mutex);
      meanwhile();
    }
    t.join();
  }
  std::vector<std::string> bodies() {
    std::vector<std::string> out;
    for (const auto& r : server_.requests_to("/api/observer/claim")) out.push_back(r.body);
    return out;
  }
};

}  // namespace

TEST_F(ClaimsTest, AutoStartAnnouncesToEachWindowWithItsLabelAndLogsTheKind) {
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"meeting", "a meeting"}, {"client:s1", "a client"}, {"other", "something else"}, {"focus", "a bucket"}};
  for (const auto& [identity, word] : kinds) {
    {
      MutexLock g(state_.mutex);
      state_.claims[identity] = entry("Acme \xC2\xB7 " + identity, identity == "client:s1" ? "task" : "label",
                                      identity == "client:s1" ? "t1" : "Acme " + identity, false, true);
    }
    auto_start_claim(app_, identity);
    MutexLock g(state_.mutex);
    const ClaimEntry& e = state_.claims.at(identity);
    EXPECT_TRUE(e.started);
    EXPECT_FALSE(e.busy);
    EXPECT_EQ(e.started_unix, clock_.unix_seconds());
  }
  auto events = shell_.events();
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(events[2], (Ev{"observer", "obs://started",
                           "{\"identity\":\"client:s1\",\"label\":\"Panel Acme \xC2\xB7 client:s1\"}"}));
  EXPECT_EQ(events[3], (Ev{"main", "obs://started", "{\"identity\":\"client:s1\",\"label\":\"Acme \xC2\xB7 client:s1\"}"}));
  EXPECT_EQ(decision_lines(),
            (std::vector<std::string>{"started a meeting", "started a client", "started something else",
                                      "started a bucket"}));
  EXPECT_EQ(bodies()[1], R"({"action":"start","minutes":240,"taskId":"t1"})");
  EXPECT_EQ(server_.open_claims().size(), 4u);
  EXPECT_TRUE(decision_log().starts_with(time_of_day(clock_.unix_seconds()) + " started a meeting\n"));
}

TEST_F(ClaimsTest, RefusedAutoStartWaitsTwoMinutesAndLogsOneLine) {
  {
    MutexLock g(state_.mutex);
    state_.claims["client:s1"] = entry("Acme", "label", "Acme", false, true);
  }
  server_.answer_next("/api/observer/claim", Scripted{409, "{\"error\":\"Already running\\r\\nelsewhere\\u0007\"}"});
  auto_start_claim(app_, "client:s1");
  {
    MutexLock g(state_.mutex);
    const ClaimEntry& e = state_.claims.at("client:s1");
    EXPECT_FALSE(e.started);
    EXPECT_FALSE(e.busy);
    EXPECT_EQ(state_.start_retry_at.at("client:s1"), clock_.unix_seconds() + 120);
  }
  EXPECT_EQ(shell_.events(), (std::vector<Ev>{{"", "obs://error", R"("Already running\r\nelsewhere\u0007")"}}));
  EXPECT_EQ(decision_lines(), (std::vector<std::string>{"start refused for a client: Already running  elsewhere "}));
}

TEST_F(ClaimsTest, StartThatNobodyWantsAnyMoreIsEndedOnTheServer) {
  // The entry goes, or observing is switched off, while the start is in flight.
  const std::vector<std::function<void()>> meanwhile = {
      [&]() REQUIRES(state_.mutex) { state_.claims.erase("client:s1"); },
      [&]() REQUIRES(state_.mutex) { state_.settings.observing = false; },
  };
  for (size_t i = 0; i < meanwhile.size(); ++i) {
    SCOPED_TRACE(i);
    {
      MutexLock g(state_.mutex);
      state_.settings.observing = true;
      state_.claims["client:s1"] = entry("Acme", "task", "t1", false, true);
    }
    server_.clear_requests();
    during_request([&] { auto_start_claim(app_, "client:s1"); }, meanwhile[i]);
    EXPECT_EQ(bodies(), (std::vector<std::string>{R"({"action":"start","minutes":240,"taskId":"t1"})",
                                                  R"({"action":"end","minutes":0,"taskId":"t1"})"}));
    EXPECT_TRUE(server_.open_claims().empty());
    EXPECT_TRUE(shell_.events().empty());
    EXPECT_EQ(decision_log(), "");
    MutexLock g(state_.mutex);
    if (auto it = state_.claims.find("client:s1"); it != state_.claims.end()) {
      EXPECT_FALSE(it->second.started);
      EXPECT_FALSE(it->second.busy);
    }
  }

  // The same for the panel's Start.
  {
    MutexLock g(state_.mutex);
    state_.settings.observing = true;
    state_.claims["other"] = entry("Other", "label", "Other");
  }
  server_.clear_requests();
  std::optional<Result<std::string>> answer;
  during_request([&] { answer = accept_suggestion(app_, "other"); },
                 [&]() REQUIRES(state_.mutex) { state_.claims.erase("other"); });
  ASSERT_TRUE(answer && !*answer);
  EXPECT_EQ(answer->error(), SUGGESTION_PASSED);
  EXPECT_EQ(bodies().size(), 2u);
  {
    MutexLock g(state_.mutex);
    EXPECT_FALSE(state_.claims.contains("other"));
  }

  // Once quitting has begun no start goes out at all.
  QUITTING.store(true);
  server_.clear_requests();
  {
    MutexLock g(state_.mutex);
    state_.claims["meeting"] = entry("Meeting", "label", "Meeting", false, true);
  }
  auto_start_claim(app_, "meeting");
  {
    MutexLock g(state_.mutex);
    EXPECT_FALSE(state_.claims.at("meeting").busy);
  }
  EXPECT_FALSE(accept_suggestion(app_, "meeting"));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ClaimsTest, AcceptSuggestion) {
  EXPECT_EQ(accept_suggestion(app_, "client:gone").error(), SUGGESTION_PASSED);

  // Started or busy: nothing is sent and nothing changes.
  std::unordered_map<std::string, ClaimEntry> before;
  {
    MutexLock g(state_.mutex);
    state_.claims["meeting"] = entry("Meeting", "label", "Meeting", true, false);
    state_.claims["other"] = entry("Other", "label", "Other", false, true);
    before = state_.claims;
  }
  EXPECT_EQ(accept_suggestion(app_, "meeting"), "null");
  EXPECT_EQ(accept_suggestion(app_, "other"), "null");
  {
    MutexLock g(state_.mutex);
    EXPECT_EQ(state_.claims, before);
  }
  EXPECT_TRUE(server_.requests().empty());

  // A suggestion is busy while its start is in flight, then started anew.
  {
    MutexLock g(state_.mutex);
    state_.claims["client:s1"] = entry("Acme · Report", "task", "t1");
  }
  std::optional<Result<std::string>> answer;
  bool busy_meanwhile = false;
  during_request([&] { answer = accept_suggestion(app_, "client:s1"); },
                 [&]() REQUIRES(state_.mutex) { busy_meanwhile = state_.claims.at("client:s1").busy; });
  EXPECT_TRUE(busy_meanwhile);
  ASSERT_TRUE(answer && *answer) << answer->error();
  EXPECT_EQ(**answer, "null");
  ClaimEntry want = entry("Acme · Report", "task", "t1", true);
  want.started_unix = want.last_seen = clock_.unix_seconds();
  want.focus_secs = 0;
  {
    MutexLock g(state_.mutex);
    EXPECT_EQ(state_.claims.at("client:s1"), want);
  }
  EXPECT_TRUE(shell_.events().empty());
  EXPECT_EQ(decision_log(), "");

  // A refused start answers the server's text and leaves the entry as it was.
  ClaimEntry kept;
  {
    MutexLock g(state_.mutex);
    state_.claims["client:s2"] = entry("Globex", "label", "Globex");
    kept = state_.claims.at("client:s2");
    state_.settings.token = "";
  }
  auto refused = accept_suggestion(app_, "client:s2");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "This device token is not known.");
  {
    MutexLock g(state_.mutex);
    EXPECT_EQ(state_.claims.at("client:s2"), kept);
  }
  EXPECT_EQ(server_.requests().back().header("Authorization"), "Bearer ");
}

TEST_F(ClaimsTest, EndClaim) {
  // Unknown identity: nothing at all.
  end_claim(app_, "meeting", "stop", false);
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(shell_.events().empty());
  EXPECT_EQ(decision_log(), "");

  {
    MutexLock g(state_.mutex);
    state_.claims["meeting"] = entry("Meeting", "label", "Meeting", true, true);
    state_.claims["client:s1"] = entry("Acme", "task", "t1", true, true);
    state_.offered_at["meeting"] = 5;
  }
  end_claim(app_, "meeting", "stop", false);
  end_claim(app_, "client:s1", "undo", true);
  {
    MutexLock g(state_.mutex);
    EXPECT_TRUE(state_.claims.empty());
    EXPECT_EQ(state_.offered_at.at("meeting"), 5u);
    EXPECT_EQ(state_.offered_at.at("client:s1"), clock_.unix_seconds());
  }
  EXPECT_EQ(bodies(), (std::vector<std::string>{R"({"action":"end","label":"Meeting","minutes":0})",
                                                R"({"action":"end","minutes":0,"taskId":"t1"})"}));
  EXPECT_EQ(shell_.events(), (std::vector<Ev>{
                                 {"observer", "obs://ended", R"({"label":"Panel Meeting","reason":"stop"})"},
                                 {"main", "obs://ended", R"({"label":"Meeting","reason":"stop"})"},
                                 {"observer", "obs://ended", R"({"label":"Panel Acme","reason":"undo"})"},
                                 {"main", "obs://ended", R"({"label":"Acme","reason":"undo"})"},
                             }));
  EXPECT_EQ(decision_lines(), (std::vector<std::string>{"ended a meeting (stop)", "ended a client (undo)"}));
}

TEST_F(ClaimsTest, FailedEndIsLoggedAsFailedAndTheLocalClaimStillEnds) {
  {
    MutexLock g(state_.mutex);
    state_.claims["other"] = entry("Other", "label", "Other", true, true);
    state_.claims["focus"] = entry("Focus", "label", "Focus", true, true);
  }
  server_.answer_next("/api/observer/claim", Scripted{500, "{\"error\":\"db\\nlocked\"}"});
  end_claim(app_, "other", "idle", false);
  // The entry vanishes while its end is in flight: still logged and announced.
  during_request([&] { end_claim(app_, "focus", "moved-on", false); },
                 [&]() REQUIRES(state_.mutex) { state_.claims.erase("focus"); });
  {
    MutexLock g(state_.mutex);
    EXPECT_TRUE(state_.claims.empty());
  }
  EXPECT_EQ(decision_lines(),
            (std::vector<std::string>{"end failed for something else (idle): db locked", "ended a bucket (moved-on)"}));
  EXPECT_EQ(shell_.events().size(), 4u);
  EXPECT_EQ(shell_.events()[1], (Ev{"main", "obs://ended", R"({"label":"Other","reason":"idle"})"}));
}

TEST_F(ClaimsTest, PauseEndsEachClaimThenAllOnTheServer) {
  {
    MutexLock g(state_.mutex);
    for (const char* id : {"meeting", "other", "client:s1"}) state_.claims[id] = entry(id, "label", id, true, true);
  }
  server_.set_open_claims({"label:meeting", "label:other", "label:client:s1", "label:left over", "task:t9"});
  for (const char* id : {"meeting", "other", "client:s1"}) spawn_end_claim(app_, id, "pause");
  ASSERT_TRUE(eventually([&] { return shell_.events().size() == 6; }));
  EXPECT_EQ(server_.open_claims(), (std::vector<std::string>{"label:left over", "task:t9"}));

  spawn_end_all_claims(app_, false);
  ASSERT_TRUE(eventually([&] { return shell_.events().size() == 7; }));
  EXPECT_EQ(shell_.events().back(), (Ev{"", "obs://ended", R"x({"label":"2 claim(s)","reason":"pause"})x"}));
  EXPECT_EQ(server_.requests().back().body, R"({"action":"end_all"})");
  {
    MutexLock g(state_.mutex);
    EXPECT_TRUE(state_.offered_at.empty());
  }

  // Nothing left to end, a refusal, or no token: no event.
  end_all_claims(app_, {server_.url(), "tok"}, true);
  server_.answer_next("/api/observer/claim", Scripted{500, ""});
  end_all_claims(app_, {server_.url(), "tok"}, true);
  {
    MutexLock g(state_.mutex);
    state_.settings.token = "";
  }
  size_t sent = server_.requests().size();
  spawn_end_all_claims(app_, true);
  {
    MutexLock g(state_.mutex);
    state_.claims["meeting"] = entry("Meeting", "label", "Meeting", false, true);
  }
  spawn_auto_start_claim(app_, "meeting");
  ASSERT_TRUE(eventually([&] {
    MutexLock g(state_.mutex);
    return !state_.claims.at("meeting").busy;
  }));
  EXPECT_EQ(server_.requests().size(), sent + 1);  // only the start, refused for the empty token
  EXPECT_EQ(shell_.events().size(), 8u);
  EXPECT_EQ(shell_.events().back().event, "obs://error");
}

TEST_F(ClaimsTest, AcceptCommandAnswersOnce) {
  {
    MutexLock g(state_.mutex);
    state_.claims["other"] = entry("Other", "label", "Other");
  }
  EXPECT_EQ(cmd_accept_suggestion(app_, "other", "label", "Other", "Other"), "null");
  MutexLock g(state_.mutex);
  EXPECT_TRUE(state_.claims.at("other").started);
}

}  // namespace qv
