// The whole update, for real: the program is installed into a temporary
// prefix with cmake --install, a release of a newer version is made from that
// installed tree by scripts/pack-release (signed with Debian's minisign under
// a throwaway key), the feed and the package are served from a loopback
// stand-in, and the installed program checks, installs and restarts itself
// into the new version in the same process, which then removes what is no
// longer needed. Beside it, what cmake --install puts into the desktop's icon
// theme.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/standin.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// The names in a folder, sorted, each followed by a blank.
std::string names(const fs::path& folder) {
  std::set<std::string> all;
  for (const auto& e : fs::directory_iterator(folder)) all.insert(e.path().filename().string());
  std::string out;
  for (const auto& n : all) out += n + " ";
  return out;
}

bool wait_for(const std::function<bool()>& f, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

class UpdateRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(top / "run");
    fs::permissions(top / "run", fs::perms::owner_all);
  }
  void TearDown() override {
    if (pid > 0 && ::kill(pid, 0) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    server.stop();
  }

  pid_t start(const fs::path& exe) {
    std::vector<std::string> env = {"HOME=" + top.string(), "XDG_DATA_HOME=" + (top / "data").string(),
                                    "XDG_RUNTIME_DIR=" + (top / "run").string(), "NO_AT_BRIDGE=1",
                                    "QV_UPDATE_ENDPOINT=" + server.url() + "/downloads/latest.json"};
    for (char** e = environ; *e; ++e) {
      std::string s = *e;
      if (s.starts_with("HOME=") || s.starts_with("XDG_DATA_HOME=") || s.starts_with("XDG_RUNTIME_DIR=") ||
          s.starts_with("QV_UPDATE_ENDPOINT="))
        continue;
      env.push_back(s);
    }
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string path = exe.string();
    char* argv[] = {path.data(), nullptr};
    pid_t p = 0;
    EXPECT_EQ(posix_spawn(&p, path.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    return p;
  }
  size_t requests_with_agent(const std::string& path, const std::string& agent) const {
    size_t n = 0;
    for (const auto& r : server.requests_to(path)) n += r.header("User-Agent") == agent;
    return n;
  }
  std::string failures() const {
    std::string out;
    for (const auto& r : server.requests())
      if (r.path.starts_with("/failed/")) out += r.path + "\n";
    return out;
  }
  std::string all_requests() const {
    std::string out;
    for (const auto& r : server.requests()) out += r.method + " " + r.target + " " + r.header("User-Agent").value_or("") + "\n";
    return out;
  }

  // Removed after TearDown has ended the program that runs from it.
  qv::test::TempDir tmp{"qv-update"};
  const fs::path top = tmp.path();
  const fs::path prefix = top / "prefix";
  qv::test::StandIn server;
  pid_t pid = -1;
};

TEST_F(UpdateRestart, TheInstalledProgramChecksInstallsAndRestartsIntoTheNewVersion) {
  // The installed layout, with the program that trusts the throwaway key.
  ASSERT_EQ(run("cmake --install '" QV_BUILD_DIR "' --prefix '" + prefix.string() + "'"), 0);
  const fs::path versions = prefix / "lib" / "qv-observer";
  ASSERT_EQ(fs::read_symlink(versions / "current"), "1.4.11");
  fs::copy_file(QV_UPDATE_FROM, versions / "1.4.11" / "bin" / "qv-observer", fs::copy_options::overwrite_existing);

  // The release: the installed tree of a version, with the newer program.
  const fs::path stage = top / "stage" / "1.4.12";
  fs::create_directories(stage.parent_path());
  fs::copy(versions / "1.4.11", stage, fs::copy_options::recursive);
  fs::copy_file(QV_UPDATE_TO, stage / "bin" / "qv-observer", fs::copy_options::overwrite_existing);
  const fs::path out = top / "release";
  ASSERT_EQ(run("'" QV_PACK_RELEASE "' -k '" QV_UPDATE_KEY "' -u '" + server.url() + "/files' -n 'Restarts into itself.' -o '" +
                out.string() + "' '" + stage.string() + "'"),
            0);
  auto feed = nlohmann::json::parse(read_file(out / "latest.json"));
  EXPECT_EQ(feed["url"], server.url() + "/files/qv-observer-1.4.12.tar.gz");
  EXPECT_NE(feed["signature"].get<std::string>().find("\tversion:1.4.12\n"), std::string::npos);
  server.answer_always("/downloads/latest.json", {200, feed.dump(), {{"Content-Type", "application/json"}}});
  server.answer_always("/files/qv-observer-1.4.12.tar.gz",
                       {200, read_file(out / "qv-observer-1.4.12.tar.gz"), {{"Content-Type", "application/octet-stream"}}});

  // What earlier updates left: older versions, and the staging folder of an
  // install that a kill cut short.
  for (const char* old : {"1.4.9", "1.4.10"}) fs::copy(versions / "1.4.11", versions / old, fs::copy_options::recursive);
  fs::create_directories(versions / ".staging-Ab12Cd");
  std::ofstream(versions / ".staging-Ab12Cd" / "qv-observer", std::ios::binary) << "half";
  fs::create_directories(top / "data" / "app.pelmorin.desktop");
  std::ofstream(top / "data" / "app.pelmorin.desktop" / "settings.json")
      << R"({"server": ")" << server.url() << R"(", "token": "", "observing": false})";

  // Started as a user would: through the stable entry point. The bound holds
  // two starts of the program (the old one's and the new one's), each of which
  // can take minutes under a sanitizer on a loaded machine.
  pid = start(prefix / "bin" / "qv-observer");
  ASSERT_TRUE(wait_for([&] { return requests_with_agent("/api/desktop/versions", "qv-observer/1.4.12") > 0; },
                       std::chrono::seconds(360)))
      << "the new version never called; the stand-in saw:\n"
      << all_requests();

  EXPECT_EQ(::kill(pid, 0), 0) << "the same process runs on";
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"), versions / "1.4.12" / "bin" / "qv-observer");
  EXPECT_EQ(fs::read_symlink(versions / "current"), "1.4.12");
  EXPECT_EQ(read_file(versions / "1.4.11" / "bin" / "qv-observer"), read_file(QV_UPDATE_FROM)) << "the old one stays";
  EXPECT_EQ(fs::status(versions / "1.4.12").permissions(), fs::status(versions / "1.4.11").permissions())
      << "as cmake --install made the first";
  // The version before the running one stays; older ones and leftovers go.
  EXPECT_TRUE(wait_for([&] { return names(versions) == "1.4.11 1.4.12 current "; }, std::chrono::seconds(30)))
      << names(versions);
  auto downloads = server.requests_to("/files/qv-observer-1.4.12.tar.gz");
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].header("Accept"), "application/octet-stream");
  EXPECT_EQ(downloads[0].header("User-Agent"), "qv-observer-updater/1.4.11");
  // The new version reads the feed too, and finds itself up to date.
  EXPECT_TRUE(wait_for([&] { return requests_with_agent("/downloads/latest.json", "qv-observer-updater/1.4.12") > 0; },
                       std::chrono::seconds(30)));
  EXPECT_EQ(failures(), "");
}

// The width and height of a PNG image, from its header chunk.
std::pair<uint32_t, uint32_t> png_size(const std::string& bytes) {
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0) return {0, 0};
  auto be32 = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

TEST(Install, EveryIconThatShipsIsInTheIconThemeThroughCurrent) {
  qv::test::TempDir tmp{"qv-install"};
  const fs::path prefix = tmp.path() / "prefix";
  ASSERT_EQ(run("cmake --install '" QV_BUILD_DIR "' --prefix '" + prefix.string() + "'"), 0);

  // Each icon of the version folder, by its size in pixels.
  std::map<uint32_t, fs::path> shipped;
  for (const auto& e : fs::directory_iterator(prefix / "lib" / "qv-observer" / "1.4.11" / "share" / "icons")) {
    auto [w, h] = png_size(read_file(e.path()));
    ASSERT_EQ(w, h) << e.path();
    ASSERT_TRUE(shipped.emplace(w, e.path()).second) << "two icons of " << w << " pixels";
  }
  std::set<uint32_t> sizes;
  for (const auto& [n, _] : shipped) sizes.insert(n);
  EXPECT_EQ(sizes, (std::set<uint32_t>{32, 128, 256}));

  // The theme has a folder for each of those sizes and for no other; each
  // link goes through the pointer that an update switches.
  const fs::path theme = prefix / "share" / "icons" / "hicolor";
  std::set<uint32_t> themed;
  for (const auto& e : fs::directory_iterator(theme)) {
    const std::string dir = e.path().filename().string();
    SCOPED_TRACE(dir);
    const fs::path link = e.path() / "apps" / "qv-observer.png";
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::read_symlink(link).string().starts_with("../../../../../lib/qv-observer/current/share/icons/"))
        << fs::read_symlink(link);
    auto [w, h] = png_size(read_file(link));
    EXPECT_EQ(dir, std::to_string(w) + "x" + std::to_string(h));
    ASSERT_TRUE(shipped.contains(w));
    EXPECT_TRUE(fs::equivalent(link, shipped.at(w)));
    themed.insert(w);
  }
  EXPECT_EQ(themed, sizes);
}

}  // namespace
