// The call convention against the stand-in: the bytes that go out, the texts
// that failures become, and the token-rejected flag.
#include <gtest/gtest.h>

#include "api/client.h"
#include "platform/http_status.h"
#include "api_fixture.h"

namespace qv {

namespace {

using test::Scripted;

class ClientTest : public ApiTest {};

// A port on which nothing listens.
std::string closed_address() {
  test::StandIn gone;
  std::string url = gone.url();
  gone.stop();
  return url;
}

}  // namespace

TEST_F(ClientTest, RequestsGoOutCompactSortedAndWithTheConventionsHeaders) {
  const std::string url = server_.url();
  ASSERT_TRUE(post_claim(http_, {url + "///", "tok"}, "start", 240, claim_target_of("task", "t1")));
  ASSERT_TRUE(post_claim(http_, {url, "tok"}, "start", 240, claim_target_of("label", "Acme · Report")));
  ASSERT_TRUE(post_claim(http_, {url, "tok"}, "end", 0, claim_target_of("tasks", "")));
  ASSERT_TRUE(post_end_all(http_, {url, "tok"}, true));
  ASSERT_TRUE(post_end_all(http_, {url, "tok"}, false));
  ASSERT_TRUE(post_presence(http_, {url, "tok"}, "Acme \xC3\xA4", {"t1"}, {"Other", "\xE2\x82\xAC"}));
  ASSERT_TRUE(fetch_context(http_, {url + "/", "tok"}));

  auto got = server_.requests();
  ASSERT_EQ(got.size(), 7u);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"/api/observer/claim", R"({"action":"start","minutes":240,"taskId":"t1"})"},
      {"/api/observer/claim", "{\"action\":\"start\",\"label\":\"Acme \xC2\xB7 Report\",\"minutes\":240}"},
      {"/api/observer/claim", R"({"action":"end","label":"","minutes":0})"},
      {"/api/observer/claim", R"({"action":"end_all","scope":"observer"})"},
      {"/api/observer/claim", R"({"action":"end_all"})"},
      {"/api/observer/presence",
       "{\"liveLabels\":[\"Other\",\"\xE2\x82\xAC\"],\"liveTaskIds\":[\"t1\"],\"text\":\"Acme \xC3\xA4\"}"},
      {"/api/observer/context", ""},
  };
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& r = got[i];
    EXPECT_EQ(r.target, want[i].first);
    EXPECT_EQ(r.body, want[i].second);
    EXPECT_EQ(r.method, i < 6 ? "POST" : "GET");
    EXPECT_EQ(r.header("User-Agent"), "qv-observer/1.4.11");
    EXPECT_EQ(r.header("Authorization"), "Bearer tok");
    EXPECT_EQ(r.header("Expect"), std::nullopt);
    if (i < 6) EXPECT_EQ(r.header("Content-Type"), "application/json");
    else EXPECT_EQ(r.header("Content-Type"), std::nullopt);
  }

  // Nested objects are sorted too, byte-wise (capitals first), and nothing is escaped needlessly.
  nlohmann::json nested = {{"b", 1}, {"a", {{"z", true}, {"Z", nullptr}}}, {"B", "\xC3\xA9"}};
  EXPECT_EQ(request_body(nested), "{\"B\":\"\xC3\xA9\",\"a\":{\"Z\":null,\"z\":true},\"b\":1}");
}

TEST_F(ClientTest, AddressKeepsInnerSlashesAndEmptyTokenIsSentAsIs) {
  server_.clear_requests();
  (void)fetch_context(http_, {server_.url() + "/base/", ""});
  auto got = server_.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].target, "/base/api/observer/context");
  EXPECT_EQ(got[0].header("Authorization"), "Bearer ");
  EXPECT_EQ(base_address("https://x.test/a//"), "https://x.test/a");
}

TEST_F(ClientTest, FailureTextsForEveryKindOfAnswer) {
  struct Case {
    int status;
    std::string body;
    std::string want;
  };
  const std::vector<Case> cases = {
      {401, R"({"error":"This token was revoked."})", "This token was revoked."},
      {404, "", "Quorvane answered 404 Not Found."},
      {409, R"({"error":""})", ""},
      {409, R"({"error":"Already running"})", "Already running"},
      {500, "<html>oops</html>", "Quorvane answered 500 Internal Server Error."},
      {503, R"({"error":null})", "Quorvane answered 503 Service Unavailable."},
      {599, R"({"message":"x"})", "Quorvane answered 599 <unknown status code>."},
      {400, R"({"error":"x"} trailing)", "Quorvane answered 400 Bad Request."},
      {400, R"({"error":"a","error":"b"})", "Quorvane answered 400 Bad Request."},
      {422, R"({"error":5})", "Quorvane answered 422 Unprocessable Entity."},
      {429, "{\"error\":\"slow down\"}\r\n\t ", "slow down"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    SCOPED_TRACE(c.body);
    server_.answer_next("/api/observer/claim", Scripted{c.status, c.body});
    server_.answer_next("/api/observer/context", Scripted{c.status, c.body});
    server_.answer_next("/api/observer/presence", Scripted{c.status, c.body});
    auto claim = post_claim(http_, {server_.url(), "tok"}, "start", 240, claim_target_of("label", "x"));
    ASSERT_FALSE(claim);
    EXPECT_EQ(claim.error(), c.want);
    auto ctx = fetch_context(http_, {server_.url(), "tok"});
    ASSERT_FALSE(ctx);
    EXPECT_EQ(ctx.error(), c.want);
    auto presence = post_presence(http_, {server_.url(), "tok"}, "", {}, {});
    ASSERT_FALSE(presence);
    EXPECT_EQ(presence.error(), c.want);
  }

  // No answer at all: refused connection, and a server that never answers within the limit.
  auto refused = post_claim(http_, {closed_address(), "tok"}, "start", 240, claim_target_of("label", "x"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Could not reach Quorvane: ")) << refused.error();
  EXPECT_GT(refused.error().size(), std::string("Could not reach Quorvane: ").size());

  server_.answer_next("/api/observer/claim", Scripted{.hang = true});
  auto t0 = std::chrono::steady_clock::now();
  auto hung = post_claim(http_, {server_.url(), "tok"}, "end", 0, claim_target_of("label", "x"),
                         t0 + std::chrono::milliseconds(300));
  ASSERT_FALSE(hung);
  EXPECT_TRUE(hung.error().starts_with("Could not reach Quorvane: ")) << hung.error();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  // The client's own bound holds also under a deadline far beyond it.
  server_.answer_next("/api/observer/claim", Scripted{.hang = true});
  t0 = std::chrono::steady_clock::now();
  auto bounded = post_claim(short_calls_, {server_.url(), "tok"}, "end", 0, claim_target_of("label", "x"),
                            t0 + std::chrono::seconds(60));
  ASSERT_FALSE(bounded);
  EXPECT_TRUE(bounded.error().starts_with("Could not reach Quorvane: ")) << bounded.error();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));

  EXPECT_EQ(status_text(418), "418 I'm a teapot");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

TEST_F(ClientTest, UnreadableSuccessBodies) {
  const std::vector<std::string> bad_contexts = {
      "", "not json", R"({"spaces":[],"tasks":[]} x)", R"({"spaces":[],"spaces":[],"tasks":[]})",
      R"({"spaces":5,"tasks":[]})", R"({"spaces":[]})", R"({"spaces":[],"tasks":[]}{})"};
  for (const auto& body : bad_contexts) {
    SCOPED_TRACE(body);
    TOKEN_REJECTED.store(true);
    server_.answer_next("/api/observer/context", Scripted{200, body});
    auto ctx = fetch_context(http_, {server_.url(), "tok"});
    ASSERT_FALSE(ctx);
    EXPECT_EQ(ctx.error(), "Unexpected answer from Quorvane: error decoding response body");
    EXPECT_FALSE(TOKEN_REJECTED.load());  // a 2xx answer clears it before its body is read
  }
  // Blanks after the value are fine; unknown keys are skipped.
  server_.answer_next("/api/observer/context", Scripted{200, "{\"spaces\":[],\"tasks\":[],\"more\":1}\r\n\t "});
  EXPECT_TRUE(fetch_context(http_, {server_.url(), "tok"}));

  // A body cut short: the client's own description follows.
  server_.answer_next("/api/observer/context", Scripted{.status = 200, .body = "{\"spa", .content_length = 400});
  auto cut = fetch_context(http_, {server_.url(), "tok"});
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().starts_with("Unexpected answer from Quorvane: ")) << cut.error();
  EXPECT_NE(cut.error(), "Unexpected answer from Quorvane: error decoding response body");

  // End of all claims: an unreadable count is 0, still a success.
  const std::vector<std::pair<std::string, uint32_t>> ended = {
      {R"({"ended":2})", 2},         {R"({"ended":4294967295})", 4294967295u},
      {R"({"ended":4294967296})", 0}, {R"({"ended":-1})", 0},
      {R"({"ended":1.5})", 0},        {"junk", 0},
      {"", 0},                        {R"({"ended":"3"})", 0}};
  for (const auto& [body, count] : ended) {
    SCOPED_TRACE(body);
    server_.answer_next("/api/observer/claim", Scripted{200, body});
    auto n = post_end_all(http_, {server_.url(), "tok"}, false);
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, count);
  }

  // Claim and presence never read a success body: any body, none, or one that never comes.
  server_.answer_next("/api/observer/claim", Scripted{204, ""});
  EXPECT_TRUE(post_claim(http_, {server_.url(), "tok"}, "end", 0, claim_target_of("label", "x")));
  server_.answer_next("/api/observer/presence", Scripted{200, "not json at all"});
  EXPECT_TRUE(post_presence(http_, {server_.url(), "tok"}, "", {}, {}));
  server_.answer_next("/api/observer/claim", Scripted{.status = 200, .body = "{}", .hang_after_headers = true});
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(post_claim(http_, {server_.url(), "tok"}, "start", 240, claim_target_of("label", "x")));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

// A broken or hostile server cannot make the program hold an answer of any
// size: a body beyond its bound is one that cannot be read.
TEST_F(ClientTest, AnswersAreReadUpToTheirBoundOnly) {
  auto padded = [](std::string json, uint64_t size) { return json + std::string(size - json.size(), ' '); };
  const std::string context = R"({"spaces":[],"tasks":[]})";
  server_.answer_next("/api/observer/context", Scripted{200, padded(context, CONTEXT_ANSWER_LIMIT_BYTES + 1)});
  auto over = fetch_context(http_, {server_.url(), "tok"});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Unexpected answer from Quorvane: the answer is larger than 64 MiB");

  // The other answers are small: beyond 1 MiB each reads as it does when its
  // body cannot be read at all (the end of all claims counts 0).
  const std::string ended = R"({"ended":3})";
  server_.answer_next("/api/observer/claim", Scripted{200, padded(ended, ANSWER_LIMIT_BYTES)});
  EXPECT_EQ(post_end_all(http_, {server_.url(), "tok"}, false), 3u);
  server_.answer_next("/api/observer/claim", Scripted{200, padded(ended, ANSWER_LIMIT_BYTES + 1)});
  EXPECT_EQ(post_end_all(http_, {server_.url(), "tok"}, false), 0u);
  // Also when the answer does not say its length before.
  server_.answer_next("/api/observer/claim", Scripted{.status = 200, .body = padded(ended, ANSWER_LIMIT_BYTES), .no_length = true});
  EXPECT_EQ(post_end_all(http_, {server_.url(), "tok"}, false), 3u);
  server_.answer_next("/api/observer/claim", Scripted{.status = 200, .body = padded(ended, ANSWER_LIMIT_BYTES + 1), .no_length = true});
  EXPECT_EQ(post_end_all(http_, {server_.url(), "tok"}, false), 0u);
  server_.answer_next("/api/observer/claim", Scripted{500, padded(R"({"error":"Busy."})", ANSWER_LIMIT_BYTES + 1)});
  EXPECT_EQ(post_claim(http_, {server_.url(), "tok"}, "start", 240, claim_target_of("label", "x")).error(),
            "Quorvane answered 500 Internal Server Error.");
}

TEST_F(ClientTest, TokenRejectedMovesOnlyWithObserverAnswers) {
  struct Case {
    bool before;
    std::optional<int> status;  // none: no answer at all
    std::string path;
    bool moves;
    bool after;
  };
  const std::string ctx = "/api/observer/context";
  const std::vector<Case> cases = {
      {false, 401, ctx, true, true},   {true, 200, ctx, true, false},
      {true, 204, ctx, true, false},   {true, 500, ctx, true, true},
      {false, 500, ctx, true, false},  {true, 403, ctx, true, true},
      {true, std::nullopt, ctx, true, true},
      {false, 401, ctx, false, false}, {true, 200, ctx, false, true},
      {false, 401, "/api/desktop/versions", true, false},
      {true, 200, "/api/desktop/versions", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.status.value_or(0)) + (c.moves ? "" : " (proof)"));
    TOKEN_REJECTED.store(c.before);
    HttpCall call;
    call.server = c.status ? server_.url() : closed_address();
    call.path = c.path;
    call.token = "tok";
    call.moves_token_flag = c.moves;
    if (c.status) server_.answer_next(c.path, Scripted{*c.status, "{}"});
    (void)send(http_, call);
    EXPECT_EQ(TOKEN_REJECTED.load(), c.after);
  }
}

TEST_F(ClientTest, RetryAfterAndRefusalBody) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<uint64_t> want;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{{"Retry-After", "30"}}, 30},
      {{{"Retry-After", "+30"}}, 30},
      {{{"retry-after", "  45 \t"}}, 45},
      {{{"Retry-After", "-5"}}, std::nullopt},
      {{{"Retry-After", "1.5"}}, std::nullopt},
      {{{"Retry-After", "+"}}, std::nullopt},
      {{{"Retry-After", "Wed, 21 Oct 2025 07:28:00 GMT"}}, std::nullopt},
      {{{"Retry-After", "18446744073709551615"}}, 18446744073709551615ull},
      {{{"Retry-After", "18446744073709551616"}}, std::nullopt},
      {{{"Retry-After", "3\x01"}}, std::nullopt},
      {{{"Retry-After", "3\xC3\xA9"}}, std::nullopt},
      {{{"Retry-After", "12"}, {"Retry-After", "99"}}, 12},
      {{{"Retry-After", "x"}, {"Retry-After", "99"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers.empty() ? "(none)" : c.headers[0].second);
    Scripted s{429, R"({"ai":{"state":"resting","monthLeft":0}})"};
    s.headers = c.headers;
    server_.answer_next("/api/observer/classify", s);
    HttpCall call{.method = "POST", .server = server_.url(), .path = "/api/observer/classify", .token = "tok",
                  .body = "{}"};
    auto a = send(http_, call);
    ASSERT_TRUE(a);
    auto refusal = read_refusal(*a);
    EXPECT_EQ(refusal.retry_after, c.want);
    ASSERT_TRUE(refusal.body);
    ASSERT_TRUE(refusal.body->ai);
    EXPECT_EQ(refusal.body->ai->state, "resting");
  }
  server_.answer_next("/api/observer/classify", Scripted{403, "nope"});
  auto a = send(http_, HttpCall{.method = "POST", .server = server_.url(), .path = "/api/observer/classify",
                                .token = "tok", .body = "{}"});
  ASSERT_TRUE(a);
  EXPECT_FALSE(read_refusal(*a).body);
}

}  // namespace qv
