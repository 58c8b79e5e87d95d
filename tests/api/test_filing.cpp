// Day filing by hand and by the automatic pass, against the stand-in: the
// bodies sent, the marks and decision-log lines written, the due rules, and
// every way a filing can fail without leaving a mark.
#include <gtest/gtest.h>

#include <future>

#include "api/client.h"
#include "api/filing.h"
#include "api_fixture.h"
#include "core/day_files.h"
#include "stepped_timer.h"

namespace qv {

namespace {

using test::Scripted;
using std::chrono::seconds;
using std::chrono_literals::operator""ms;

JournalEntry block(std::string label, std::string kind, uint64_t secs, std::string space_id = "") {
  JournalEntry e;
  e.label = std::move(label);
  e.kind = std::move(kind);
  e.space_id = std::move(space_id);
  e.secs = secs;
  return e;
}

class FilingTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    app_.runtime = &timer_;
  }
  std::string day_ago(int days) const { return day_text(clock_.unix_seconds() - static_cast<uint64_t>(days) * 86'400); }
  void journal(int days_ago, const Journal& j) { write_journal(*app_.files, dir_, day_ago(days_ago), j); }
  std::vector<nlohmann::json> daylog_bodies() const {
    std::vector<nlohmann::json> out;
    for (const auto& r : server_.requests_to("/api/observer/daylog")) out.push_back(nlohmann::json::parse(r.body));
    return out;
  }
  std::vector<std::string> posted_days() const {
    std::vector<std::string> out;
    for (const auto& b : daylog_bodies()) out.push_back(b["day"]);
    return out;
  }
  // Runs one pass to its end, letting each of its waits pass; answers the waits.
  std::vector<seconds> run_pass() {
    std::promise<void> ended;
    auto f = ended.get_future();
    auto_file_pass(app_, [&] { ended.set_value(); });
    std::vector<seconds> waits;
    while (f.wait_for(0ms) != std::future_status::ready) {
      if (auto w = timer_.next_wait(20ms)) {
        waits.push_back(*w);
        timer_.fire();
      }
    }
    return waits;
  }
  FiledDays marks() EXCLUDES(state_.mutex) {
    MutexLock g(state_.mutex);
    return state_.filed_days;
  }

  SteppedTimer timer_{clock_, runtime_};
};

}  // namespace

TEST_F(FilingTest, ByHandPostsTheChosenBlocksAndRecordsTheMark) {
  std::string today;
  {
    MutexLock g(state_.mutex);
    today = state_.current_day;
    state_.journal = {
        {"client:s1", block("Acme", "space", 900, "s1")},  {"client:s2", block("Globex", "space", 300, "s2")},
        {"app:code", block("Code", "app", 600)},           {"app:term", block("Terminal", "app", 400)},
        {"app:short", block("Short", "app", 119)},         {"meeting", block("Meeting", "meeting", 1200)},
        {"task:x", block("Task", "task", 500, "s1")},
    };
  }
  auto r = cmd_file_day(app_, {"client:s2"}, TextMap{{"client:s1", " t1 "}}, TextMap{{"app:code", " s1 "}}, " today ");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "3");

  auto sent = server_.requests_to("/api/observer/daylog");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"auto":false,"day":")" + today +
                              R"(","entries":[{"secs":600,"spaceId":"s1"},{"label":"Terminal","secs":400},)"
                              R"({"secs":900,"spaceId":"s1","taskId":"t1"}]})");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");

  FiledMark want{clock_.unix_seconds(), 3, 4019, false, {"client:s2"}, {{"client:s1", " t1 "}}, {{"app:code", " s1 "}}};
  EXPECT_EQ(marks().at(today), want);
  EXPECT_EQ(load_days_filed(*app_.files, dir_).at(today), want);
  EXPECT_EQ(decision_lines(), std::vector<std::string>{"filed " + today + " by hand: 3 blocks"});

  // A hand filing always posts, also a day filed before.
  ASSERT_TRUE(cmd_file_day(app_, {}, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(server_.requests_to("/api/observer/daylog").size(), 2u);
  EXPECT_EQ(marks().at(today).blocks, 4u);
}

TEST_F(FilingTest, FailuresAnswerTheirTextAndLeaveNoMark) {
  const std::string unexpected = "Unexpected answer from Quorvane: ";
  const std::string no_count = unexpected + "the answer does not say how many blocks were saved";
  const std::string undecodable = unexpected + "error decoding response body";
  struct Case {
    std::string name;
    std::optional<Scripted> answer;  // none: no request may be made
    std::string want;                // the error text, or its beginning when it ends in ": "
    std::string token = "tok";
    std::optional<std::string> day = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"no token, even for a day outside the window", std::nullopt, "Connect first.", "", "2001-01-01"},
      {"a day outside the window", std::nullopt, "Only the last seven days can be reviewed here.", "tok", "2001-01-01"},
      {"a day with nothing worth filing", std::nullopt, std::string(NOTHING_WORTH_FILING), "tok", "yesterday"},
      {"rejected token", Scripted{401, R"({"error":"This device token is not known."})"},
       "This device token is not known."},
      {"HTML error page", Scripted{502, "<html><body><h1>Bad Gateway</h1></body></html>"},
       "Quorvane answered 502 Bad Gateway."},
      {"truncated JSON", Scripted{200, R"({"saved":)"}, undecodable},
      {"JSON followed by more", Scripted{200, R"({"saved":2} {"saved":3})"}, undecodable},
      {"nested past the reader's limit", Scripted{200, std::string(100'000, '[')}, undecodable},
      {"no saved count", Scripted{200, R"({"ok":true})"}, no_count},
      {"saved is text", Scripted{200, R"({"saved":"3"})"}, no_count},
      {"saved is negative", Scripted{200, R"({"saved":-1})"}, no_count},
      {"saved is fractional", Scripted{200, R"({"saved":1.5})"}, no_count},
      {"saved beyond 64 bits", Scripted{200, R"({"saved":18446744073709551616})"}, no_count},
      {"an array", Scripted{200, "[3]"}, no_count},
      {"an empty body", Scripted{204, ""}, undecodable},
      {"a huge body", Scripted{200, "{\"saved\":3,\"pad\":\"" + std::string(4 << 20, 'x') + "\"}"},
       "Unexpected answer from Quorvane: the answer is larger than 1 MiB"},
      {"a body cut short", Scripted{.status = 200, .body = R"({"saved":2})", .content_length = 4096}, unexpected},
      {"no answer within the time-out", Scripted{.hang = true}, "Could not reach Quorvane: "},
  };
  {
    MutexLock g(state_.mutex);
    state_.journal = {{"app:code", block("Code", "app", 600)}};
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_.http = c.answer && c.answer->hang ? &short_calls_ : &http_;
    {
      MutexLock g(state_.mutex);
      state_.settings.token = c.token;
    }
    server_.clear_requests();
    if (c.answer) server_.answer_next("/api/observer/daylog", *c.answer);
    auto r = cmd_file_day(app_, {}, std::nullopt, std::nullopt, c.day);
    ASSERT_FALSE(r) << *r;
    if (c.want.ends_with(": "))
      EXPECT_TRUE(r.error().starts_with(c.want)) << r.error();
    else
      EXPECT_EQ(r.error(), c.want);
    EXPECT_EQ(server_.requests_to("/api/observer/daylog").size(), c.answer ? 1u : 0u);
    EXPECT_TRUE(marks().empty());
    EXPECT_FALSE(std::filesystem::exists(dir_ / DAYS_FILED_FILE));
    EXPECT_TRUE(decision_lines().empty());
  }
}

TEST_F(FilingTest, PassFilesTheDueDaysOfTheWindowOldestFirst) {
  journal(8, {{"app:a", block("Old", "app", 500)}});                        // before the cutoff
  journal(7, {{"app:a", block("Cutoff", "app", 300)}});                     // the cutoff day itself
  journal(6, {{"app:a", block("Short", "app", 119)}});                      // never filed, under 120 s
  journal(5, {{"app:a", block("Enough", "app", 120)}});                     // never filed, 120 s
  journal(4, {{"meeting", block("Meeting", "meeting", 300)}});              // due, nothing to post
  journal(3, {{"app:a", block("A", "app", 3000)}, {"app:b", block("B", "app", 2599)}});  // 5599 s: not due
  journal(2, {{"app:a", block("A", "app", 3000)}, {"app:b", block("B", "app", 2600)}});  // 5600 s: due again
  journal(1, {{"app:a", block("Yesterday", "app", 600)}});
  journal(0, {{"app:a", block("Today", "app", 1000)}});
  const FiledMark earlier{1, 9, 5000, false, {"app:b"}, {}, {{"app:a", "s1"}}};
  {
    MutexLock g(state_.mutex);
    state_.filed_days[day_ago(3)] = earlier;
    state_.filed_days[day_ago(2)] = earlier;
  }

  auto waits = run_pass();

  EXPECT_EQ(posted_days(), (std::vector<std::string>{day_ago(7), day_ago(5), day_ago(2), day_ago(1)}));
  auto bodies = daylog_bodies();
  EXPECT_EQ(bodies[0].dump(), R"({"auto":true,"day":")" + day_ago(7) + R"(","entries":[{"label":"Cutoff","secs":300}]})");
  // A refiling keeps the choices of the filing before it.
  EXPECT_EQ(bodies[2]["entries"].dump(), R"([{"secs":3000,"spaceId":"s1"}])");
  // After the first post every filed day is followed by a wait, the empty one too.
  EXPECT_EQ(waits, std::vector<seconds>(5, AUTO_FILE_PAUSE_SECS));

  auto m = marks();
  EXPECT_EQ(m.size(), 6u);
  EXPECT_EQ(m.at(day_ago(4)).blocks, 0u);
  EXPECT_TRUE(m.at(day_ago(4)).auto_filed);
  EXPECT_EQ(m.at(day_ago(2)), (FiledMark{m.at(day_ago(2)).at, 1, 5600, true, {"app:b"}, {}, {{"app:a", "s1"}}}));
  EXPECT_EQ(m.at(day_ago(3)), earlier);
  EXPECT_FALSE(m.contains(day_ago(0)) || m.contains(day_ago(6)) || m.contains(day_ago(8)));
  EXPECT_EQ(load_days_filed(*app_.files, dir_), m);
  EXPECT_EQ(decision_lines(), (std::vector<std::string>{
                                  "auto-filed " + day_ago(7) + ": 1 blocks from 300s observed",
                                  "auto-filed " + day_ago(5) + ": 1 blocks from 120s observed",
                                  "auto-filed " + day_ago(4) + ": 0 blocks from 300s observed",
                                  "auto-filed " + day_ago(2) + ": 1 blocks from 5600s observed",
                                  "auto-filed " + day_ago(1) + ": 1 blocks from 600s observed",
                              }));

  // Filed days are not due again until they grow.
  server_.clear_requests();
  EXPECT_TRUE(run_pass().empty());
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(FilingTest, PassPostsAtMostFourDaysAndKeepsToTheTickDay) {
  for (int d = 6; d >= 0; --d) journal(d, {{"app:a", block("Work", "app", 600)}});
  {
    MutexLock g(state_.mutex);
    state_.current_day = day_ago(1);  // the tick has not rolled over yet
  }
  EXPECT_EQ(run_pass(), std::vector<seconds>(4, AUTO_FILE_PAUSE_SECS));
  EXPECT_EQ(posted_days(), (std::vector<std::string>{day_ago(6), day_ago(5), day_ago(4), day_ago(3)}));

  server_.clear_requests();
  {
    MutexLock g(state_.mutex);
    state_.current_day = day_ago(0);
  }
  run_pass();
  EXPECT_EQ(posted_days(), (std::vector<std::string>{day_ago(2), day_ago(1)}));
}

TEST_F(FilingTest, PassDoesNothingWithoutAnAcceptedToken) {
  journal(1, {{"app:a", block("Work", "app", 600)}});
  for (bool rejected : {false, true}) {
    {
      MutexLock g(state_.mutex);
      state_.settings.token = rejected ? "tok" : "";
    }
    TOKEN_REJECTED.store(rejected);
    EXPECT_TRUE(run_pass().empty());
  }
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(marks().empty());
}

TEST_F(FilingTest, PassFailureLeavesTheDayDueAndSaysSoOnStandardError) {
  journal(2, {{"app:a", block("Work", "app", 600)}});
  journal(1, {{"app:a", block("More", "app", 600)}});
  const std::vector<std::pair<Scripted, std::string>> answers = {
      {Scripted{500, "<!doctype html><title>500</title>"}, "Quorvane answered 500 Internal Server Error."},
      {Scripted{200, R"({"saved":"two"})"},
       "Unexpected answer from Quorvane: the answer does not say how many blocks were saved"},
      {Scripted{429, R"({"error":"Slow down."})", {{"Retry-After", "abc"}}}, "Slow down."},
  };
  for (const auto& [answer, text] : answers) {
    SCOPED_TRACE(text);
    server_.clear_requests();
    server_.answer_next("/api/observer/daylog", answer);
    ::testing::internal::CaptureStderr();
    run_pass();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("auto-file " + day_ago(2) + ": " + text + "\n"), std::string::npos) << err;
    EXPECT_EQ(posted_days(), (std::vector<std::string>{day_ago(2), day_ago(1)}));
    EXPECT_FALSE(marks().contains(day_ago(2)));
    MutexLock g(state_.mutex);
    state_.filed_days.erase(day_ago(1));
  }
  server_.clear_requests();
  run_pass();
  EXPECT_EQ(posted_days(), (std::vector<std::string>{day_ago(2), day_ago(1)}));
  EXPECT_TRUE(marks().contains(day_ago(2)));
}

TEST_F(FilingTest, OnePassAtATimeAndAHandFilingWaitsForTheDayItPosts) {
  journal(1, {{"app:a", block("Work", "app", 600)}});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> hand_saw_pass_mark{false};
  server_.answer_with("/api/observer/daylog", [&](const test::RecordedRequest& r) -> std::optional<Scripted> {
    if (nlohmann::json::parse(r.body)["auto"] == true) {
      released.wait();
    } else {
      MutexLock g(state_.mutex);
      auto it = state_.filed_days.find(day_ago(1));
      hand_saw_pass_mark = it != state_.filed_days.end() && it->second.auto_filed;
    }
    return std::nullopt;
  });

  std::promise<void> first_ended;
  std::thread pass([&] { auto_file_pass(app_, [&] { first_ended.set_value(); }); });
  ASSERT_TRUE(server_.wait_for_requests(1, seconds(10)));

  bool second_ended = false;
  auto_file_pass(app_, [&] { second_ended = true; });
  EXPECT_TRUE(second_ended);  // at once, without a request

  std::future<Result<uint64_t>> by_hand =
      std::async(std::launch::async, [&] { return file_day(app_, FilingChoices{}, day_ago(1)); });
  EXPECT_FALSE(eventually([&] { return server_.requests().size() > 1; }, 300ms));
  release.set_value();

  auto r = by_hand.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(hand_saw_pass_mark);
  pass.join();
  ASSERT_EQ(timer_.next_wait(), AUTO_FILE_PAUSE_SECS);
  timer_.fire();
  first_ended.get_future().wait();
  EXPECT_EQ(server_.requests_to("/api/observer/daylog").size(), 2u);
  EXPECT_FALSE(marks().at(day_ago(1)).auto_filed);
  ASSERT_TRUE(runtime_.wait_for_tasks(seconds(10)));
  server_.clear_answers();
}

TEST_F(FilingTest, PassTakesTheMarkAsItStandsWhenItComesToTheDay) {
  journal(2, {{"app:a", block("Work", "app", 600)}});
  journal(1, {{"app:a", block("More", "app", 600)}});
  std::promise<void> ended;
  auto_file_pass(app_, [&] { ended.set_value(); });
  ASSERT_EQ(timer_.next_wait(), AUTO_FILE_PAUSE_SECS);  // after the first day's post
  ASSERT_TRUE(file_day(app_, FilingChoices{}, day_ago(1)));
  timer_.fire();
  ended.get_future().wait();
  EXPECT_EQ(server_.requests_to("/api/observer/daylog").size(), 2u);
  EXPECT_FALSE(marks().at(day_ago(1)).auto_filed);
}

TEST_F(FilingTest, LoopWaitsAMinuteThenHalfAnHourAfterEachPass) {
  journal(1, {{"app:a", block("Work", "app", 600)}});
  auto_file_loop(app_);
  EXPECT_EQ(timer_.next_wait(), AUTO_FILE_DELAY_SECS);
  EXPECT_TRUE(server_.requests().empty());
  timer_.fire();
  EXPECT_EQ(timer_.next_wait(), AUTO_FILE_PAUSE_SECS);
  EXPECT_EQ(posted_days(), std::vector<std::string>{day_ago(1)});
  timer_.fire();
  EXPECT_EQ(timer_.next_wait(), AUTO_FILE_INTERVAL_SECS);
  timer_.fire();
  EXPECT_EQ(timer_.next_wait(), AUTO_FILE_INTERVAL_SECS);  // nothing due: no pause, the next interval
  EXPECT_EQ(server_.requests().size(), 1u);
}

}  // namespace qv
