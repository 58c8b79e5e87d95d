// Task creation from the day review and place sharing, against the stand-in.
#include <gtest/gtest.h>

#include "api/place_sharing.h"
#include "api/task_creation.h"
#include "api_fixture.h"

namespace qv {

namespace {

using test::Scripted;

class TaskPlaceTest : public ApiTest {};

}  // namespace

TEST_F(TaskPlaceTest, CreateTaskSendsTheTrimmedNameAndAnswersTheTask) {
  auto r = cmd_recap_create_task(app_, " s1 ", "\u2003 Write the report \n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, R"({"ref":"T-1","id":"task-1"})");
  auto sent = server_.requests_to("/api/observer/task");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"action":"create","name":"Write the report","spaceId":" s1 "})");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");
  // The held context learns of the task only at its next fetch.
  MutexLock g(state_.mutex);
  EXPECT_TRUE(state_.context.tasks.empty());
}

TEST_F(TaskPlaceTest, CreateTaskAnswerForms) {
  const std::string no_id = "Unexpected answer from Quorvane: the answer names no task id";
  struct Case {
    std::string name;
    std::optional<Scripted> answer;  // none: nothing may be sent
    Result<std::string> want;
    std::string token = "tok";
    std::string task_name = "Report";
  };
  const std::vector<Case> cases = {
      {"a name of blanks", std::nullopt, fail("Give the task a name."), "tok", " \t\u00A0"},
      {"a number for the ref", Scripted{201, R"({"id":"t9","ref":9})"}, R"({"ref":"","id":"t9"})"},
      {"no id", Scripted{200, R"({"ref":"A-9"})"}, fail(no_id)},
      {"an id that is no text", Scripted{200, R"({"ref":"A-9","id":9})"}, fail(no_id)},
      {"an empty id", Scripted{200, R"({"ref":"A-9","id":""})"}, fail(no_id)},
      {"a body that is no JSON", Scripted{200, "<html>ok</html>"},
       fail("Unexpected answer from Quorvane: error decoding response body")},
      {"the server's own text", Scripted{422, R"({"error":"That space is archived."})"}, fail("That space is archived.")},
      {"an HTML error page", Scripted{500, "<html>oops</html>"}, fail("Quorvane answered 500 Internal Server Error.")},
      {"no token: sent all the same", std::nullopt, fail("This device token is not known."), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      MutexLock g(state_.mutex);
      state_.settings.token = c.token;
    }
    server_.clear_requests();
    if (c.answer) server_.answer_next("/api/observer/task", *c.answer);
    auto r = cmd_recap_create_task(app_, "s1", c.task_name);
    EXPECT_EQ(r, c.want);
    bool sends = c.answer.has_value() || c.token.empty();  // no token: the server decides
    EXPECT_EQ(server_.requests_to("/api/observer/task").size(), sends ? 1u : 0u);
  }
  EXPECT_TRUE(TOKEN_REJECTED.load());  // the last, token-less call was answered 401
}

TEST_F(TaskPlaceTest, SharePlaceSendsTheLearnedPlaceAndRefreshesTheContext) {
  {
    MutexLock g(state_.mutex);
    state_.known_places["acme.example.com"] = Place{"s1", 2, 0, false, 1, ""};
    state_.context = ObserverContext{};
  }
  auto r = cmd_share_place(app_, "acme.example.com");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "\"Added for everyone.\"");
  auto sent = server_.requests_to("/api/observer/place");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"place":"acme.example.com","spaceId":"s1"})");
  {
    MutexLock g(state_.mutex);
    EXPECT_EQ(state_.context.spaces.size(), 1u);  // the fetch after the share was installed
    EXPECT_EQ(state_.context_generation, 1u);
  }

  EXPECT_EQ(share_place(app_, "acme.example.com"), "Already added for everyone.");
}

TEST_F(TaskPlaceTest, SharePlaceAnswerForms) {
  struct Case {
    std::string name;
    Place place;
    std::optional<Scripted> answer;  // none: nothing may be sent
    Result<std::string> want;
    std::string token = "tok";
  };
  const Place learned{"s1", 2, 0, false, 1, ""};
  const std::vector<Case> cases = {
      {"agreed 3, unsure 2", Place{"s1", 3, 2, false, 1, ""}, std::nullopt, fail("That place is not learned.")},
      {"mixed", Place{"s1", 9, 0, true, 1, ""}, std::nullopt, fail("That place is not learned.")},
      {"no token", learned, std::nullopt, fail("Connect first."), ""},
      {"an empty 2xx body", learned, Scripted{204, ""}, "Added for everyone."},
      {"already, with an error text", learned, Scripted{200, R"({"already":true,"error":"ignored"})"},
       "Already added for everyone."},
      {"truncated JSON at 2xx", learned, Scripted{200, R"({"already":tr)"}, "Added for everyone."},
      {"409 with an empty body", learned, Scripted{409, ""}, fail("The server answered 409 Conflict.")},
      {"401 with its text", learned, Scripted{401, R"({"error":"Token revoked."})"}, fail("Token revoked.")},
      {"401 without one", learned, Scripted{401, "<html>401</html>"}, fail("The server answered 401 Unauthorized.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      MutexLock g(state_.mutex);
      state_.settings.token = c.token;
      state_.known_places = {{"place", c.place}};
    }
    server_.clear_requests();
    if (c.answer) server_.answer_next("/api/observer/place", *c.answer);
    EXPECT_EQ(share_place(app_, "place"), c.want);
    EXPECT_EQ(server_.requests_to("/api/observer/place").size(), c.answer ? 1u : 0u);
    EXPECT_EQ(server_.requests_to("/api/observer/context").size(), c.want ? 1u : 0u);
  }
  {
    MutexLock g(state_.mutex);
    state_.settings.token = "";
  }
  EXPECT_EQ(share_place(app_, "unknown"), fail("That place is not learned."));  // before the token test
}

TEST_F(TaskPlaceTest, SharePlaceKeepsAContextOfNewerSettings) {
  {
    MutexLock g(state_.mutex);
    state_.known_places["place"] = Place{"s1", 2, 0, false, 1, ""};
    state_.context = ObserverContext{};
  }
  server_.answer_with("/api/observer/context", [&](const test::RecordedRequest&) -> std::optional<Scripted> {
    MutexLock g(state_.mutex);
    state_.settings.token = "newer";  // a settings save lands while the fetch runs
    return std::nullopt;
  });
  EXPECT_EQ(share_place(app_, "place"), "Added for everyone.");
  server_.clear_answers();
  MutexLock g(state_.mutex);
  EXPECT_TRUE(state_.context.spaces.empty());
  EXPECT_EQ(state_.context_generation, 0u);
}

}  // namespace qv
