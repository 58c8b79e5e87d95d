// The real program observing a real X11 desktop, connected to the loopback
// stand-in of the server: a window titled for a client of the workspace is in
// front, the program recognises it, reports presence and, with automatic
// start on, starts the client's claim on the server after 90 s of focus.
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

constexpr const char* WORKSPACE = R"({
  "token": "tok",
  "context": {"spaces": [{"id": "s1", "key": "acme", "name": "Acme Corporation", "private": false}], "tasks": []}
})";

TEST(ObservingProgram, RecognisesTheWindowInFrontAndStartsItsClaim) {
  qv::testing::XTestSession x;
  ASSERT_TRUE(x.ok());
  test::StandIn server(WORKSPACE);
  qv::testing::ProgramRun program(x);
  // A token in the clear, as an older version wrote it: the program moves it
  // into the credential store.
  program.write_observing_settings(server.url(), false);

  qv::testing::TestWindow window(x.display(), "Acme Corporation invoice", 640, 480, 0xffffff);
  // The program's own window comes up in front; then the test window is put there.
  ASSERT_GT(program.start_in_front(), 0);
  ASSERT_TRUE(qv::testing::bring_to_front(x, window));

  auto presence_texts = [&] {
    std::vector<std::string> out;
    for (const auto& r : server.requests_to("/api/observer/presence")) out.push_back(json::parse(r.body)["text"]);
    return out;
  };
  EXPECT_TRUE(eventually(
      [&] {
        auto t = presence_texts();
        return std::find(t.begin(), t.end(), "Working on Acme Corporation") != t.end();
      },
      seconds(30), milliseconds(200)))
      << "presence never named the client in front";

  // 45 passes of two seconds, and a little more for the passes' own time.
  EXPECT_TRUE(eventually([&] { return !server.open_claims().empty(); }, seconds(130), milliseconds(200)));
  EXPECT_EQ(server.open_claims(), (std::vector<std::string>{"label:Working on Acme Corporation"}));

  server.stop();
}

}  // namespace
}  // namespace qv
