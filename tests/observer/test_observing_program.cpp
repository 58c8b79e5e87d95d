// The real program observing a real X11 desktop, connected to the loopback
// stand-in of the server: a window titled for a client of the workspace is in
// front, the program recognises it, reports presence and, with automatic
// start on, starts the client's claim on the server after 90 s of focus.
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

constexpr const char* WORKSPACE = R"({
  "token": "tok",
  "context": {"spaces": [{"id": "s1", "key": "acme", "name": "Acme Corporation", "private": false}], "tasks": []}
})";

bool wait_for(const std::function<bool()>& f, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return true;
}

TEST(ObservingProgram, RecognisesTheWindowInFrontAndStartsItsClaim) {
  qv::testing::XTestSession x;
  ASSERT_TRUE(x.ok());
  test::StandIn server(WORKSPACE);

  fs::path home = fs::temp_directory_path() / ("qv-observing-" + std::to_string(std::random_device{}()));
  fs::path data = home / "data" / "app.pelmorin.desktop";
  fs::create_directories(data);
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  // A token in the clear, as an older version wrote it: the program moves it
  // into the credential store.
  std::ofstream(data / "settings.json") << json{{"server", server.url()}, {"token", "tok"}, {"observing", true},
                                                {"auto", true},         {"ocr", false},   {"ai", false}}
                                               .dump(2);

  qv::testing::TestWindow window(x.display(), "Acme Corporation invoice", 640, 480, 0xffffff);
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

  // The program's own window comes up first; then the test window is put in front.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  x.xdotool({"windowactivate", "--sync", window.id_text()});

  auto presence_texts = [&] {
    std::vector<std::string> out;
    for (const auto& r : server.requests_to("/api/observer/presence")) out.push_back(json::parse(r.body)["text"]);
    return out;
  };
  EXPECT_TRUE(wait_for(
      [&] {
        auto t = presence_texts();
        return std::find(t.begin(), t.end(), "Working on Acme Corporation") != t.end();
      },
      std::chrono::seconds(30)))
      << "presence never named the client in front";

  // 45 passes of two seconds, and a little more for the passes' own time.
  EXPECT_TRUE(wait_for([&] { return !server.open_claims().empty(); }, std::chrono::seconds(130)));
  EXPECT_EQ(server.open_claims(), (std::vector<std::string>{"label:Working on Acme Corporation"}));

  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  server.stop();
  fs::remove_all(home);
}

}  // namespace
}  // namespace qv
