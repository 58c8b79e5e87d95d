// The AI questions against the stand-in: what each question sends, how every
// answer form lands in the application state, and what never leaves.
#include <gtest/gtest.h>

#include <future>

#include "platform/system_files.h"
#include "api/ai_questions.h"
#include "api_fixture.h"
#include "recognition/recognition.h"
#include "viewer/judge.h"
#include "viewer/stats.h"
#include "viewer/viewer.h"

namespace qv {

namespace {

using test::Scripted;

constexpr const char* KEY = "code|acme budget";
using Answer = decltype(AiAnswer::answer);

class AiQuestionsTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    MutexLock g(state_.mutex);
    state_.context.spaces = {CtxSpace{.id = "s1", .key = "acme", .name = "Acme"},
                             CtxSpace{.id = "s2", .key = "globex", .name = "Globex"}};
    state_.context.tasks = {CtxTask{"t1", "A-1", "Report", "s1"}, CtxTask{"g1", "G-1", "Launch", "s2"}};
  }
  AskAiClient client_ask(std::string text = "Acme budget notes", bool tool = false) {
    return AskAiClient{KEY, "Code", "Acme budget", "", std::move(text), tool, std::string("place-1")};
  }
  // The entry the tick stores before it asks.
  void pending(const std::string& text = "Acme budget notes") REQUIRES(state_.mutex) {
    state_.ai_answers[KEY] = AiAnswer{word_hashes(text), std::nullopt, AiAnswer::Pending{}, clock_.unix_seconds()};
  }
  std::vector<nlohmann::json> classify_bodies() const {
    std::vector<nlohmann::json> out;
    for (const auto& r : server_.requests_to("/api/observer/classify")) out.push_back(nlohmann::json::parse(r.body));
    return out;
  }
};

Scripted json_answer(const char* body) { return Scripted{200, body}; }

}  // namespace

TEST_F(AiQuestionsTest, ClientQuestionSendsTheWindowAndNewestCorrectionsThenAsksForTheTask) {
  {
    MutexLock g(state_.mutex);
    for (int i = 0; i < 12; ++i)
      state_.user_corrections.push_back(Correction{"s2", "Client " + std::to_string(i), "App " + std::to_string(i),
                                                   "Title " + std::to_string(i), static_cast<uint64_t>(i)});
    state_.context.tasks.clear();
    for (int i = 0; i < 150; ++i) {
      state_.context.tasks.push_back(CtxTask{"g" + std::to_string(i), "G", "Other", "s2"});
      state_.context.tasks.push_back(
          CtxTask{"t" + std::to_string(i), "R-" + std::to_string(i), "Task " + std::to_string(i), "s1"});
    }
    pending();
  }
  viewer_.store_verdict(KEY, ViewerVerdict{"s1", {}, 0.9f, 0.5f, 0});
  Stats before = viewer_.snapshot().stats;
  server_.answer_next("/api/observer/classify", json_answer(R"({"spaceId":"s1","name":"Acme","sure":0.95})"));
  server_.answer_next("/api/observer/classify", json_answer(R"({"taskId":"t7"})"));

  ask_ai_client(app_, client_ask());

  auto sent = server_.requests_to("/api/observer/classify");
  ASSERT_EQ(sent.size(), 2u);
  nlohmann::json corrections = nlohmann::json::array();
  for (int i = 11; i >= 2; --i)
    corrections.push_back({{"app", "App " + std::to_string(i)}, {"client", "Client " + std::to_string(i)},
                           {"title", "Title " + std::to_string(i)}});
  EXPECT_EQ(sent[0].body, nlohmann::json({{"app", "Code"}, {"corrections", corrections}, {"text", "Acme budget notes"},
                                          {"title", "Acme budget"}, {"url", ""}})
                              .dump());
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");
  auto task_question = nlohmann::json::parse(sent[1].body);
  ASSERT_EQ(task_question["tasks"].size(), 100u);
  EXPECT_EQ(task_question["tasks"][0].dump(), R"({"id":"t0","name":"Task 0","ref":"R-0"})");
  EXPECT_EQ(task_question["tasks"][99]["id"], "t99");
  task_question.erase("tasks");
  EXPECT_EQ(task_question.dump(), R"({"app":"Code","text":"Acme budget notes","title":"Acme budget","url":""})");

  MutexLock g(state_.mutex);
  EXPECT_EQ(state_.question_seq, 1u);
  EXPECT_EQ(state_.last_question,
            (LastQuestion{1, clock_.unix_seconds(), "Code", "Acme budget", "", "Acme budget notes", false, "Acme \u00B7 R-7 Task 7"}));
  EXPECT_EQ(state_.ai_answers.at(KEY), (AiAnswer{word_hashes("Acme budget notes"), AiAnswer::Task{"t7", "R-7 Task 7"},
                                                 AiAnswer::Client{"s1", "Acme"}, clock_.unix_seconds()}));
  ASSERT_TRUE(state_.known_places.contains("place-1"));  // a sure answer teaches a new place
  EXPECT_EQ(state_.known_places.at("place-1").agreed, 1u);
  EXPECT_TRUE(state_.places_dirty);
  Stats after = before;
  ++after.agree;
  EXPECT_EQ(viewer_.snapshot().stats, after);
  EXPECT_EQ(load_viewer_stats(system_files(), dir_), after);
}

TEST(QuestionBodies, WrittenAsTheJsonTreeWouldWriteThem) {
  const std::vector<std::string> texts = {
      "", "plain", "quote \" and back\\slash", "tab\tline\nfeed\r\b\f", std::string("nul\0and\x01\x1f\x7f", 10),
      "caf\u00E9 \u00B7 \u6F22\u5B57 \U0001F600", "broken \xC3 and \xE2\x82 and \xFF\xFE end", "</script>",
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t);
    QuestionTexts q{t, t, t, t};
    std::vector<CorrectionExample> corrections = {{t, t, t}};
    nlohmann::json examples = nlohmann::json::array({{{"app", t}, {"client", t}, {"title", t}}});
    EXPECT_EQ(client_question_body(q, corrections, true),
              request_body({{"app", t}, {"corrections", examples}, {"text", t}, {"title", t}, {"tool", true}, {"url", t}}));
    nlohmann::json tasks = nlohmann::json::array({{{"id", t}, {"name", t}, {"ref", t}}});
    EXPECT_EQ(task_question_body(q, {{t, t, t}}),
              request_body({{"app", t}, {"tasks", tasks}, {"text", t}, {"title", t}, {"url", t}}));
  }
}

TEST_F(AiQuestionsTest, TaskFollowUpOnlyWhenItCanHelp) {
  struct Case {
    const char* name;
    bool tool;
    bool space_has_tasks;
    uint64_t task_rest_from_now;
    size_t questions;
  };
  const Case cases[] = {
      {"an ordinary window", false, true, 0, 2},
      {"a tool window", true, true, 0, 1},
      {"a client without open tasks", false, false, 0, 1},
      {"task questions resting", false, true, 30, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clear_requests();
    {
      MutexLock g(state_.mutex);
      state_.task_rest_until = c.task_rest_from_now ? clock_.unix_seconds() + c.task_rest_from_now : 0;
      state_.context.tasks = {
          CtxTask{c.space_has_tasks ? "t1" : "g1", "A-1", "Report", c.space_has_tasks ? "s1" : "s2"}};
    }
    server_.answer_next("/api/observer/classify", json_answer(R"({"spaceId":"s1","name":"Acme"})"));
    ask_ai_client(app_, client_ask("Acme budget notes", c.tool));
    auto bodies = classify_bodies();
    ASSERT_EQ(bodies.size(), c.questions);
    EXPECT_EQ(bodies[0].contains("tool"), c.tool);
    if (c.tool) EXPECT_EQ(bodies[0]["tool"], true);
  }
}

TEST_F(AiQuestionsTest, EveryAnswerFormLandsAsTheQuestionDecides) {
  enum class Entry { client, unclear, removed };
  struct Case {
    std::string name;
    Scripted answer;
    std::string last_answer;
    Entry entry;
    std::optional<uint64_t> rest;  // client questions rest this long from now
    uint32_t place_unsure = 0;     // the known place's unsure count afterwards
    bool rejected = false;
    bool standing = false;  // the refusal's AI standing replaced the held one
  };
  const std::string resting = std::string(ANSWER_RESTING), failed = std::string(ANSWER_FAILED);
  const std::string month_used = R"({"ai":{"state":"month_used","monthLeft":0}})";
  auto refused = [&](int status, std::optional<std::string> retry_after, std::string body = "") {
    Scripted s{status, std::move(body)};
    if (retry_after) s.headers = {{"Retry-After", *retry_after}};
    return s;
  };
  const std::vector<Case> cases = {
      {"a client with an empty name", json_answer(R"({"spaceId":"s2","name":""})"), "", Entry::client},
      {"an empty space id", json_answer(R"({"spaceId":"","name":"Acme"})"), "not a client", Entry::unclear, {}, 1},
      {"no name", json_answer(R"({"spaceId":"s1","name":null})"), "not a client", Entry::unclear, {}, 1},
      {"refused, Retry-After 0", refused(402, "0", month_used), resting, Entry::removed, 60, 0, false, true},
      {"refused, Retry-After +120", refused(403, " +120 "), resting, Entry::removed, 120},
      {"refused, Retry-After past the cap", refused(404, "99999999"), resting, Entry::removed, 93'600},
      {"refused, Retry-After abc", refused(402, "abc", "<html>quota</html>"), resting, Entry::removed, 600},
      {"refused, Retry-After -1", refused(402, "-1"), resting, Entry::removed, 600},
      {"refused, Retry-After 10^20", refused(402, "100000000000000000000"), resting, Entry::removed, 600},
      {"refused without Retry-After", refused(402, std::nullopt, month_used), resting, Entry::removed, 600, 0, false,
       true},
      {"rejected token", Scripted{401, R"({"error":"no"})"}, failed, Entry::removed, 45, 0, true},
      {"HTML error page", Scripted{500, "<html><h1>Internal Server Error</h1></html>"}, failed, Entry::removed, 45},
      {"truncated JSON", json_answer(R"({"spaceId":"s1","na)"), failed, Entry::removed, 45},
      {"space id of the wrong type", json_answer(R"({"spaceId":5,"name":"Acme"})"), failed, Entry::removed, 45},
      {"a key twice", json_answer(R"({"spaceId":"s1","spaceId":"s2","name":"A"})"), failed, Entry::removed, 45},
      // Past the bound of an answer, a body is one that cannot be read.
      {"a huge body", Scripted{200, R"({"spaceId":"s1","name":"Acme","pad":")" + std::string(4 << 20, 'x') + "\"}"},
       failed, Entry::removed, 45},
      {"no answer within the time-out", Scripted{.hang = true}, failed, Entry::removed, 45},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_.http = c.answer.hang ? &short_calls_ : &http_;
    TOKEN_REJECTED.store(false);
    {
      MutexLock g(state_.mutex);
      state_.ai_rest_until = 0;
      state_.context.ai = AiStanding{"on", 0.5, "", ""};
      state_.context.tasks.clear();
      state_.known_places["place-1"] = Place{"s1", 2, 0, false, 1, ""};
      pending();
    }
    server_.answer_next("/api/observer/classify", c.answer);

    ask_ai_client(app_, client_ask());

    MutexLock g(state_.mutex);
    EXPECT_EQ(state_.last_question->answer, c.last_answer);
    auto it = state_.ai_answers.find(KEY);
    switch (c.entry) {
      case Entry::client:
        ASSERT_NE(it, state_.ai_answers.end());
        EXPECT_TRUE(std::holds_alternative<AiAnswer::Client>(it->second.answer));
        break;
      case Entry::unclear:
        ASSERT_NE(it, state_.ai_answers.end());
        EXPECT_TRUE(std::holds_alternative<AiAnswer::Unclear>(it->second.answer));
        break;
      case Entry::removed:
        EXPECT_EQ(it, state_.ai_answers.end());
    }
    EXPECT_EQ(state_.ai_rest_until, c.rest ? clock_.unix_seconds() + *c.rest : 0);
    EXPECT_EQ(state_.known_places.at("place-1").unsure, c.place_unsure);
    EXPECT_EQ(TOKEN_REJECTED.load(), c.rejected);
    EXPECT_EQ(state_.context.ai->state, c.standing ? "month_used" : "on");
  }
}

TEST_F(AiQuestionsTest, NoQuestionWithoutAnAcceptedToken) {
  for (bool rejected : {false, true}) {
    {
      MutexLock g(state_.mutex);
      state_.settings.token = rejected ? "tok" : "";
      pending();
    }
    TOKEN_REJECTED.store(rejected);
    ask_ai_client(app_, client_ask());
    ask_ai_task(app_, AskAiTask{KEY, "s1", "Code", "Acme budget", "", "Acme budget notes"});
  }
  EXPECT_TRUE(server_.requests().empty());
  MutexLock g(state_.mutex);
  EXPECT_EQ(state_.question_seq, 0u);
  EXPECT_FALSE(state_.last_question);
  EXPECT_TRUE(std::holds_alternative<AiAnswer::Pending>(state_.ai_answers.at(KEY).answer));
}

TEST_F(AiQuestionsTest, TheNewestQuestionKeepsTheLastQuestionWhileTheLastAnswerKeepsTheWindow) {
  {
    MutexLock g(state_.mutex);
    state_.context.tasks.clear();
  }
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  server_.answer_with("/api/observer/classify", [&](const test::RecordedRequest& r) -> std::optional<Scripted> {
    if (nlohmann::json::parse(r.body)["text"] == "older text") {
      released.wait();
      return json_answer(R"({"spaceId":"s1","name":"Acme"})");
    }
    return json_answer(R"({"spaceId":"s2","name":"Globex"})");
  });
  std::thread older([&] { ask_ai_client(app_, client_ask("older text")); });
  ASSERT_TRUE(server_.wait_for_requests(1, std::chrono::seconds(10)));
  ask_ai_client(app_, client_ask("newer text"));
  release.set_value();
  older.join();
  server_.clear_answers();

  MutexLock g(state_.mutex);
  EXPECT_EQ(state_.last_question->id, 2u);
  EXPECT_EQ(state_.last_question->text, "newer text");
  EXPECT_EQ(state_.last_question->answer, "Globex");
  const auto& entry = state_.ai_answers.at(KEY);
  EXPECT_EQ(entry.answer, (Answer{AiAnswer::Client{"s1", "Acme"}}));
  EXPECT_EQ(entry.hashes, word_hashes("older text"));
}

TEST_F(AiQuestionsTest, ATaskLandsOnlyInAnAnswerNamingTheClientItWasAskedFor) {
  // The follow-up's answer arrives after the window's entry changed.
  struct Case {
    const char* name;
    Answer meanwhile;
    bool task_written;
  };
  const Case cases[] = {
      {"still the same client", AiAnswer::Client{"s1", "Acme"}, true},
      {"another client", AiAnswer::Client{"s2", "Globex"}, false},
      {"pending again", AiAnswer::Pending{}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    server_.answer_with("/api/observer/classify", [&](const test::RecordedRequest& r) -> std::optional<Scripted> {
      if (!nlohmann::json::parse(r.body).contains("tasks")) return json_answer(R"({"spaceId":"s1","name":"Acme"})");
      released.wait();
      return json_answer(R"({"taskId":"t1"})");
    });
    server_.clear_requests();
    std::thread ask([&] { ask_ai_client(app_, client_ask()); });
    ASSERT_TRUE(server_.wait_for_requests(2, std::chrono::seconds(10)));
    {
      MutexLock g(state_.mutex);
      state_.ai_answers[KEY] = AiAnswer{{1}, std::nullopt, c.meanwhile, clock_.unix_seconds()};
    }
    release.set_value();
    ask.join();
    server_.clear_answers();
    MutexLock g(state_.mutex);
    EXPECT_EQ(state_.ai_answers.at(KEY).task.has_value(), c.task_written);
    EXPECT_EQ(state_.ai_answers.at(KEY).answer, c.meanwhile);
    EXPECT_EQ(state_.last_question->answer, "Acme \u00B7 A-1 Report");
  }
}

TEST_F(AiQuestionsTest, TaskQuestionFillsTheTickClientsEntryOrRestsOnRefusal) {
  AskAiTask ask{KEY, "s1", "Code", "Acme budget", "", "Acme budget notes"};
  struct Case {
    const char* name;
    Answer entry;
    Scripted answer;
    std::optional<AiAnswer::Task> want_task;
    uint64_t want_rest = 0;
  };
  const std::vector<Case> cases = {
      {"the recognised client", AiAnswer::Client{"s1", "Acme"}, json_answer(R"({"taskId":"t1"})"),
       AiAnswer::Task{"t1", "A-1 Report"}},
      {"another client's entry", AiAnswer::Client{"s2", "Globex"}, json_answer(R"({"taskId":"t1"})"), std::nullopt},
      {"a task not among the candidates", AiAnswer::Client{"s1", "Acme"}, json_answer(R"({"taskId":"g1"})"),
       std::nullopt},
      {"no task", AiAnswer::Client{"s1", "Acme"}, json_answer(R"({"taskId":""})"), std::nullopt},
      {"refused", AiAnswer::Client{"s1", "Acme"}, Scripted{402, "", {{"Retry-After", "30"}}}, std::nullopt, 60},
      {"failed", AiAnswer::Client{"s1", "Acme"}, Scripted{503, "busy"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      MutexLock g(state_.mutex);
      state_.task_rest_until = 0;
      state_.ai_answers[KEY] = AiAnswer{{1}, std::nullopt, c.entry, clock_.unix_seconds()};
    }
    server_.answer_next("/api/observer/classify", c.answer);
    ask_ai_task(app_, ask);
    MutexLock g(state_.mutex);
    EXPECT_EQ(state_.ai_answers.at(KEY).task, c.want_task);
    EXPECT_EQ(state_.task_rest_until, c.want_rest ? clock_.unix_seconds() + c.want_rest : 0);
  }
  auto bodies = classify_bodies();
  EXPECT_EQ(bodies[0].dump(), R"({"app":"Code","tasks":[{"id":"t1","name":"Report","ref":"A-1"}],)"
                              R"("text":"Acme budget notes","title":"Acme budget","url":""})");
  MutexLock g(state_.mutex);
  EXPECT_EQ(state_.question_seq, 0u);  // the task question is no client question
}

TEST_F(AiQuestionsTest, NoSecretOfTheWindowLeavesWithAQuestion) {
  struct Case {
    const char* name;
    std::string title, url, text;
    std::vector<std::string> secrets;
    std::string sent_url;
  };
  const std::vector<Case> cases = {
      {"a password reset link", "Reset your password", "https://accounts.example.com/reset?token=Zm9vYmFyYmF6cXV4&lang=en",
       "Reset your password https://accounts.example.com/reset?token=Zm9vYmFyYmF6cXV4&lang=en",
       {"Zm9vYmFyYmF6cXV4"}, "https://accounts.example.com/reset?token=[hidden]&lang=en"},
      {"an OAuth callback", "Signing in", "http://localhost:8080/callback?code=4%2F0AbCdEf-9xYz&state=af0ifjsldkj",
       "Signing in http://localhost:8080/callback?code=4%2F0AbCdEf-9xYz&state=af0ifjsldkj", {"4%2F0AbCdEf-9xYz"},
       "http://localhost:8080/callback?code=[hidden]&state=af0ifjsldkj"},
      {"an implicit grant in the fragment", "Done", "https://app.example.com/cb#access_token=ya29.a0AfH6SMBx&expires_in=3599",
       "Done https://app.example.com/cb#access_token=ya29.a0AfH6SMBx&expires_in=3599", {"ya29.a0AfH6SMBx"},
       "https://app.example.com/cb#access_token=[hidden]&expires_in=3599"},
      {"a signed storage link", "Q3 report.pdf",
       "https://bucket.s3.amazonaws.com/q3.pdf?X-Amz-Credential=AKIDEXAMPLE%2F20251009&X-Amz-Signature=fe5f80f77d5fa3beca038a248ff027d0445342fe2855ddc963176630326f1024",
       "Q3 report.pdf", {"AKIDEXAMPLE", "fe5f80f77d5fa3beca038a248ff027d0445342fe2855ddc963176630326f1024"},
       "https://bucket.s3.amazonaws.com/q3.pdf?X-Amz-Credential=[hidden]&X-Amz-Signature=[hidden]"},
      {"a password in a title", "db-admin password=hunter2horse - Terminal", "",
       "db-admin password=hunter2horse - Terminal api_key: sk-live-4eC39HqLyjWDarjtT1zdp7dc", {"hunter2horse", "sk-live-4eC39HqLyjWDarjtT1zdp7dc"}, ""},
      {"credentials in an address", "Mirror", "https://deploy:s3cr3tpass@git.example.com/repo.git",
       "Mirror https://deploy:s3cr3tpass@git.example.com/repo.git", {"s3cr3tpass", "deploy:"},
       "https://[hidden]@git.example.com/repo.git"},
  };
  {
    MutexLock g(state_.mutex);
    state_.context.tasks.clear();
    state_.user_corrections = {Correction{"s1", "Acme", "Chrome", "Invite token=9f8e7d6c5b4a3210 - Chrome", 1}};
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clear_requests();
    server_.answer_next("/api/observer/classify", json_answer(R"({"spaceId":"s1","name":"Acme"})"));
    {
      MutexLock g(state_.mutex);
      state_.context.tasks = {CtxTask{"t1", "A-1", "Report", "s1"}};
    }
    ask_ai_client(app_, AskAiClient{KEY, "Chrome", c.title, c.url, c.text, false, std::nullopt});
    ASSERT_EQ(server_.requests().size(), 2u);  // the client question and the task question
    for (const auto& r : server_.requests()) {
      std::string bytes = r.target + r.body;
      for (const auto& h : r.headers) bytes += h.first + ": " + h.second + "\n";
      for (const auto& secret : c.secrets) EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
      EXPECT_EQ(bytes.find("9f8e7d6c5b4a3210"), std::string::npos);
      EXPECT_EQ(nlohmann::json::parse(r.body)["url"], c.sent_url);
    }
    MutexLock g(state_.mutex);
    EXPECT_EQ(state_.last_question->url, c.sent_url);  // the panel shows what was sent
  }
}

}  // namespace qv
