// The real program with the AI on, against the stand-in on a private X
// desktop: a window whose title names a client's keyword gets that client
// from the AI and its claim starts; with the AI failing, the keywords
// recognise the next window right after the failed question. No secret of a
// title and no private client's name reaches the server.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/standin.h"
#include "x_test_session.h"

extern char** environ;

namespace qv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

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

// Polls f every step until it holds or limit passes.
bool wait_for(const std::function<bool()>& f, std::chrono::seconds limit,
              std::chrono::milliseconds step = std::chrono::milliseconds(200)) {
  auto end = Clock::now() + limit;
  while (!f()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

std::optional<Clock::time_point> presence_at(const test::StandIn& server, const std::string& text) {
  for (const auto& r : server.requests_to("/api/observer/presence"))
    if (json::parse(r.body)["text"] == text) return r.at;
  return std::nullopt;
}

TEST(AiProgram, AiNamesTheClientAndKeywordsTakeOverWhenItFails) {
  qv::testing::XTestSession x;
  ASSERT_TRUE(x.ok());
  test::StandIn server(WORKSPACE);

  fs::path home = fs::temp_directory_path() / ("qv-ai-program-" + std::to_string(std::random_device{}()));
  fs::path data = home / "data" / "app.pelmorin.desktop";
  fs::create_directories(data);
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  std::ofstream(data / "settings.json") << json{{"server", server.url()}, {"token", "tok"}, {"observing", true},
                                                {"auto", true},         {"ocr", false},   {"ai", true}}
                                               .dump(2);

  std::vector<std::string> env = {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
                                  "XDG_RUNTIME_DIR=" + (home / "run").string(), "DISPLAY=" + x.display(),
                                  "NO_AT_BRIDGE=1"};
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    if (!s.starts_with("HOME=") && !s.starts_with("XDG_DATA_HOME=") && !s.starts_with("XDG_RUNTIME_DIR=") &&
        !s.starts_with("DISPLAY="))
      env.push_back(s);
  }
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = QV_PROGRAM;
  char* argv[] = {exe.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  ASSERT_TRUE(wait_for([&] { return !server.requests_to("/api/observer/context").empty(); }, std::chrono::seconds(60)));

  // Brings w to the front until the program has asked about it (its own
  // window may come up after the first fetch and take the focus).
  auto front_until_asked = [&](qv::testing::TestWindow& w, size_t questions_before) {
    return wait_for(
        [&] {
          x.xdotool({"windowactivate", "--sync", w.id_text()});
          return server.requests_to("/api/observer/classify").size() > questions_before;
        },
        std::chrono::seconds(60), std::chrono::seconds(1));
  };

  qv::testing::TestWindow first(x.display(), "rocketfuel budget password=hunter2horse", 640, 480, 0xffffff);
  ASSERT_TRUE(front_until_asked(first, 0));
  auto asked = server.requests_to("/api/observer/classify");
  EXPECT_EQ(json::parse(asked[0].body)["title"], "rocketfuel budget password=[hidden]");
  // 45 passes of two seconds, and a little more for the passes' own time.
  EXPECT_TRUE(wait_for([&] { return !server.open_claims().empty(); }, std::chrono::seconds(150)));
  EXPECT_EQ(server.open_claims(), (std::vector<std::string>{"label:Working on Acme Corporation"}));

  // The AI fails from now on; the next window is one for the keywords.
  server.answer_always("/api/observer/classify", test::Scripted{503, "<html><h1>Service Unavailable</h1></html>"});
  size_t before = server.requests_to("/api/observer/classify").size();
  qv::testing::TestWindow second(x.display(), "zeppelin airship launch token=Zm9vYmFyYmF6cXV4MTIzNDU2", 640, 480, 0xeeeeee);
  ASSERT_TRUE(front_until_asked(second, before));
  auto failed_at = server.requests_to("/api/observer/classify").back().at;
  ASSERT_TRUE(wait_for([&] { return presence_at(server, "Working on Globex").has_value(); }, std::chrono::seconds(60)));
  // A question left pending would hold the keywords off for minutes; the
  // failure hands over to them on the next pass.
  EXPECT_LT(*presence_at(server, "Working on Globex") - failed_at, std::chrono::seconds(20));

  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  server.stop();

  for (const auto& r : server.requests()) {
    std::string bytes = r.method + " " + r.target + "\n" + r.body;
    for (const auto& [name, value] : r.headers) bytes += name + ": " + value + "\n";
    for (const auto& secret : SECRETS) EXPECT_EQ(bytes.find(secret), std::string::npos) << r.target << ": " << secret;
    if (r.path != "/api/observer/classify")
      EXPECT_EQ(bytes.find(PRIVATE_NAME), std::string::npos) << r.target << ": " << r.body;
  }
  fs::remove_all(home);
}

}  // namespace
}  // namespace qv
