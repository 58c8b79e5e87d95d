// The real program with the AI on, against the stand-in on a private X
// desktop: a window whose title names a client's keyword gets that client
// from the AI and its claim starts; with the AI failing, the keywords
// recognise the next window right after the failed question. No secret of a
// title and no private client's name reaches the server.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "support/program.h"
#include "support/standin.h"

namespace qv {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* PRIVATE_NAME = "Initech Secret Labs";
constexpr const char* WORKSPACE = R"({
  "token": "tok",
  "context": {"spaces": [
      {"id": "s1", "key": "acme", "name": "Acme Corporation", "keywords": ["rocketfuel"], "private": false},
      {"id": "s2", "key": "globex", "name": "Globex", "keywords": ["zeppelin", "airship"], "private": false},
      {"id": "s3", "key": "initech", "name": "Initech Secret Labs", "keywords": ["quarterly"]}],
    "tasks": []},
  "classify": {"spaceId": "s1", "name": "Acme Corporation", "sure": 0.95}
})";
const std::vector<std::string> SECRETS = {"hunter2horse", "Zm9vYmFyYmF6cXV4MTIzNDU2"};

std::optional<std::chrono::steady_clock::time_point> presence_at(const test::StandIn& server, const std::string& text) {
  for (const auto& r : server.requests_to("/api/observer/presence"))
    if (json::parse(r.body)["text"] == text) return r.at;
  return std::nullopt;
}

TEST(AiProgram, AiNamesTheClientAndKeywordsTakeOverWhenItFails) {
  qv::testing::XTestSession x;
  ASSERT_TRUE(x.ok());
  test::StandIn server(WORKSPACE);
  qv::testing::ProgramRun program(x);
  program.write_observing_settings(server.url(), true);

  qv::testing::TestWindow first(x.display(), "rocketfuel budget password=hunter2horse", 640, 480, 0xffffff);
  // The program's own window comes up in front; then the test window is put there.
  ASSERT_GT(program.start_in_front(), 0);
  auto questions = [&] { return server.requests_to("/api/observer/classify"); };

  ASSERT_TRUE(qv::testing::bring_to_front(x, first));
  ASSERT_TRUE(eventually([&] { return !questions().empty(); }, seconds(30), milliseconds(100)));
  EXPECT_EQ(json::parse(questions()[0].body)["title"], "rocketfuel budget password=[hidden]");
  // 45 passes of two seconds, and a little more for the passes' own time.
  EXPECT_TRUE(eventually([&] { return !server.open_claims().empty(); }, seconds(150), milliseconds(200)));
  EXPECT_EQ(server.open_claims(), (std::vector<std::string>{"label:Working on Acme Corporation"}));

  // The AI fails from now on; the next window is one for the keywords.
  server.answer_always("/api/observer/classify", test::Scripted{503, "<html><h1>Service Unavailable</h1></html>"});
  size_t before = questions().size();
  qv::testing::TestWindow second(x.display(), "zeppelin airship launch token=Zm9vYmFyYmF6cXV4MTIzNDU2", 640, 480,
                                 0xeeeeee);
  ASSERT_TRUE(qv::testing::bring_to_front(x, second));
  ASSERT_TRUE(eventually([&] { return questions().size() > before; }, seconds(30), milliseconds(100)));
  auto failed_at = questions().back().at;
  ASSERT_TRUE(eventually([&] { return presence_at(server, "Working on Globex").has_value(); }, seconds(60),
                         milliseconds(100)));
  // A question left pending would hold the keywords off for minutes; the
  // failure hands over to them on the next pass.
  EXPECT_LT(*presence_at(server, "Working on Globex") - failed_at, seconds(20));

  server.stop();
  for (const auto& r : server.requests()) {
    std::string bytes = r.method + " " + r.target + "\n" + r.body;
    for (const auto& [name, value] : r.headers) bytes += name + ": " + value + "\n";
    for (const auto& secret : SECRETS) EXPECT_EQ(bytes.find(secret), std::string::npos) << r.target << ": " << secret;
    if (r.path != "/api/observer/classify")
      EXPECT_EQ(bytes.find(PRIVATE_NAME), std::string::npos) << r.target << ": " << r.body;
  }
}

}  // namespace
}  // namespace qv
