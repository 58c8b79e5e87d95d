// The real program on an X session of its own: it starts with a fresh data
// folder, closing its window hides it, a second launch brings it back and
// exits (and gives up on a running copy that hangs), and the tray menu works
// over D-Bus down to Quit, which leaves nothing behind in the runtime folder.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>

#include "support/eventually.h"
#include "support/hanging_instance.h"
#include "support/program.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::string sh(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string bus_name_of(pid_t pid) {
  std::string names = sh("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                         "--method org.freedesktop.DBus.ListNames");
  std::regex unique("':[0-9.]+'");
  for (auto it = std::sregex_iterator(names.begin(), names.end(), unique); it != std::sregex_iterator(); ++it) {
    std::string n = it->str().substr(1, it->str().size() - 2);
    std::string r = sh("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                       "--method org.freedesktop.DBus.GetConnectionUnixProcessID " + n);
    if (r.find("(uint32 " + std::to_string(pid) + ",)") != std::string::npos) return n;
  }
  return {};
}

std::map<std::string, std::string> menu(const std::string& dest) {
  std::string layout = sh("gdbus call --session --dest " + dest +
                          " -o /org/ayatana/NotificationItem/main/Menu -m com.canonical.dbusmenu.GetLayout -- 0 -1 "
                          "\"@as ['label']\"");
  std::map<std::string, std::string> ids;
  std::regex item("<\\((\\d+), \\{'label': <'([^']*)'>\\}");  // the entries under the root
  for (auto it = std::sregex_iterator(layout.begin(), layout.end(), item); it != std::sregex_iterator(); ++it)
    ids[(*it)[2]] = (*it)[1];
  return ids;
}

void click(const std::string& dest, const std::string& id) {
  sh("gdbus call --session --dest " + dest +
     " -o /org/ayatana/NotificationItem/main/Menu -m com.canonical.dbusmenu.Event -- " + id + " clicked '<0>' 0");
}

std::vector<std::string> icon_folders(const fs::path& run) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(run))
    if (e.path().filename().string().starts_with("qv-observer-icons-")) out.push_back(e.path().filename());
  return out;
}

TEST(Program, WindowsTraySecondLaunchAndQuit) {
  testing::XTestSession x;
  ASSERT_TRUE(x.ok());
  testing::ProgramRun program(x);
  // The icon folder of an earlier run whose process is gone.
  fs::create_directories(program.runtime_dir() / "qv-observer-icons-999999999");

  pid_t first = program.start();
  ASSERT_TRUE(program.wait_window(first, "Quorvane", testing::PROGRAM_START_LIMIT));
  EXPECT_EQ(program.window(first, "Observer"), 0u);  // the panel starts hidden
  EXPECT_TRUE(eventually([&] { return fs::is_directory(program.data_dir()); }, seconds(30)));

  x.request_close(program.window(first, "Quorvane"));
  ASSERT_TRUE(program.wait_no_window(first, "Quorvane", seconds(20)));
  EXPECT_EQ(program.wait_exit(first, milliseconds(0)), -1);  // closing the last window leaves it running

  pid_t second = program.start();
  EXPECT_EQ(program.wait_exit(second, seconds(30)), 0);
  EXPECT_TRUE(program.wait_window(first, "Quorvane", seconds(20)));

  std::string dest;
  ASSERT_TRUE(eventually([&] { return !(dest = bus_name_of(first)).empty() && menu(dest).size() == 3; }, seconds(30),
                         milliseconds(200)));
  auto ids = menu(dest);
  ASSERT_TRUE(ids.contains("Open Quorvane") && ids.contains("Observer panel") && ids.contains("Quit"));
  EXPECT_EQ(icon_folders(program.runtime_dir()), (std::vector<std::string>{"qv-observer-icons-" +
                                                                           std::to_string(first)}));
  click(dest, ids["Observer panel"]);
  EXPECT_TRUE(program.wait_window(first, "Observer", seconds(20)));
  click(dest, ids["Quit"]);
  EXPECT_EQ(program.wait_exit(first, seconds(20)), 0);
  EXPECT_TRUE(icon_folders(program.runtime_dir()).empty());
}

// A second launch whose running copy hangs gives up on it within a few
// seconds and says why on standard error.
TEST(Program, ASecondLaunchGivesUpOnARunningCopyThatHangs) {
  testing::XTestSession x;
  ASSERT_TRUE(x.ok());
  testing::ProgramRun program(x);
  test::HangingInstance holder(program.runtime_dir(), "app.pelmorin.desktop");
  ASSERT_TRUE(holder.ok());
  fs::path output = program.home() / "output.txt";
  pid_t second = program.start(output);
  EXPECT_EQ(program.wait_exit(second, seconds(60)), 101);
  std::ifstream in(output);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("error while running the observer: Another copy of the program holds the instance lock " +
                      holder.lock_path().string() + " but does not answer.\n"),
            std::string::npos)
      << text;
}

// Where no StatusNotifier host runs, the icon goes to an XEmbed tray, and
// being taken in there leaves GDK without complaint.
TEST(Program, TrayIconInAnXEmbedTrayWithoutWarnings) {
  testing::XTestSession x;
  ASSERT_TRUE(x.ok());
  x.spawn({"trayer"});
  ASSERT_TRUE(eventually([&] { return x.has_tray(); }, seconds(30), milliseconds(50)));
  testing::ProgramRun program(x);
  fs::path output = program.home() / "output.txt";

  pid_t first = program.start(output);
  ASSERT_TRUE(program.wait_window(first, "Quorvane", testing::PROGRAM_START_LIMIT));
  ASSERT_TRUE(eventually([&] { return x.tray_icons() == 1; }, seconds(30), milliseconds(50)));
  // The program handles its X events in order: once the close that comes
  // after the icon's mapping has hidden the window, it has seen the mapping.
  x.request_close(program.window(first, "Quorvane"));
  ASSERT_TRUE(program.wait_no_window(first, "Quorvane", seconds(20)));

  std::ifstream in(output);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("CRITICAL"), std::string::npos) << text;
  EXPECT_EQ(x.tray_icons(), 1);
}

// Logout, shutdown and kill: the program ends as through the tray's Quit,
// with exit code 0 within its bound, not at once by the signal. A start also
// clears what writes cut short by an earlier kill left behind.
TEST(Program, EndSignalsQuitLikeTheTrayAndLeftoversGo) {
  testing::XTestSession x;
  ASSERT_TRUE(x.ok());
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    testing::ProgramRun program(x);
    fs::create_directories(program.data_dir());
    std::ofstream(program.data_dir() / "journal-2026-03-07.json.tmp-Ab12Cd") << "half";
    pid_t p = program.start();
    ASSERT_TRUE(program.wait_window(p, "Quorvane", testing::PROGRAM_START_LIMIT)) << sig;
    // Start-up has reached the data folder, so the signals are taken over.
    EXPECT_TRUE(eventually([&] { return !fs::exists(program.data_dir() / "journal-2026-03-07.json.tmp-Ab12Cd"); },
                           seconds(30)))
        << sig;
    ASSERT_EQ(::kill(p, sig), 0);
    EXPECT_EQ(program.wait_exit(p, seconds(20)), 0) << "signal " << sig;
  }
}

}  // namespace
}  // namespace qv
