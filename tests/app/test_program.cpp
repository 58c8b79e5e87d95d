// The real program under Xvfb: it starts with a fresh data folder, closing
// its window hides it, a second launch brings it back and exits, and the
// tray menu works over D-Bus down to Quit.
#include <gtest/gtest.h>
// After gtest: Xlib defines macros such as None and Bool.
#include <X11/Xlib.h>
#undef None
#undef Bool
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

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

bool wait_for(const std::function<bool()>& f, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

std::string visible_window(const std::string& title) {
  std::string out = sh("xdotool search --onlyvisible --name '^" + title + "$'");
  return out.substr(0, out.find('\n'));
}

// What the window manager's close button sends.
void send_close(unsigned long window) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window, False, NoEventMask, &ev);
  XFlush(d);
  XCloseDisplay(d);
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    home = fs::temp_directory_path() / ("qv-prog-" + std::to_string(std::random_device{}()));
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    env_strings = {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
                   "XDG_RUNTIME_DIR=" + (home / "run").string(), "NO_AT_BRIDGE=1"};
    for (char** e = environ; *e; ++e) {
      std::string s = *e;
      if (s.starts_with("HOME=") || s.starts_with("XDG_DATA_HOME=") || s.starts_with("XDG_RUNTIME_DIR=")) continue;
      env_strings.push_back(s);
    }
  }
  void TearDown() override {
    for (pid_t p : pids) {
      if (::kill(p, 0) == 0) {
        ::kill(p, SIGKILL);
        ::waitpid(p, nullptr, 0);
      }
    }
    fs::remove_all(home);
  }
  pid_t start() {
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exe = QV_PROGRAM;
    char* argv[] = {exe.data(), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    pids.push_back(pid);
    return pid;
  }
  // The exit code once the process ended within ms, else -1.
  static int wait_exit(pid_t pid, int ms) {
    int status = 0, code = -1;
    wait_for([&] {
      if (::waitpid(pid, &status, WNOHANG) != pid) return false;
      code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }, ms);
    return code;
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

  fs::path home;
  std::vector<std::string> env_strings;
  std::vector<pid_t> pids;
};

TEST_F(Program, WindowsTraySecondLaunchAndQuit) {
  pid_t first = start();
  ASSERT_TRUE(wait_for([] { return !visible_window("Quorvane").empty(); }, 30000));
  EXPECT_TRUE(visible_window("Observer").empty());  // the panel starts hidden
  EXPECT_TRUE(fs::is_directory(home / "data" / "app.pelmorin.desktop"));

  send_close(std::stoul(visible_window("Quorvane")));
  ASSERT_TRUE(wait_for([] { return visible_window("Quorvane").empty(); }, 10000));
  EXPECT_EQ(::kill(first, 0), 0);  // closing the last window leaves it running

  pid_t second = start();
  EXPECT_EQ(wait_exit(second, 15000), 0);
  EXPECT_TRUE(wait_for([] { return !visible_window("Quorvane").empty(); }, 10000));

  std::string dest;
  ASSERT_TRUE(wait_for([&] { return !(dest = bus_name_of(first)).empty() && menu(dest).size() == 3; }, 15000));
  auto ids = menu(dest);
  ASSERT_TRUE(ids.contains("Open Quorvane") && ids.contains("Observer panel") && ids.contains("Quit"));
  click(dest, ids["Observer panel"]);
  EXPECT_TRUE(wait_for([] { return !visible_window("Observer").empty(); }, 10000));
  click(dest, ids["Quit"]);
  EXPECT_EQ(wait_exit(first, 10000), 0);
}

}  // namespace
