#include "support/program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/eventually.h"

extern char** environ;

namespace qv::testing {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

ProgramRun::ProgramRun(const XTestSession& x) : x_(x) {
  fs::create_directories(runtime_dir());
  fs::permissions(runtime_dir(), fs::perms::owner_all);
}

// The home goes after the launches, once nothing writes there any more.
ProgramRun::~ProgramRun() {
  for (pid_t p : running_) {
    ::kill(p, SIGKILL);
    ::waitpid(p, nullptr, 0);
  }
}

fs::path ProgramRun::data_dir() const { return home() / "data" / "app.pelmorin.desktop"; }
fs::path ProgramRun::runtime_dir() const { return home() / "run"; }

void ProgramRun::write_observing_settings(const std::string& server_url, bool ai) const {
  fs::create_directories(data_dir());
  std::ofstream(data_dir() / "settings.json")
      << nlohmann::json{{"server", server_url}, {"token", "tok"}, {"observing", true},
                        {"auto", true},         {"ocr", false},   {"ai", ai}}
             .dump(2);
}

pid_t ProgramRun::start(const fs::path& output) {
  std::vector<std::string> env = {"HOME=" + home().string(), "XDG_DATA_HOME=" + (home() / "data").string(),
                                  "XDG_RUNTIME_DIR=" + runtime_dir().string(), "DISPLAY=" + x_.display(),
                                  "NO_AT_BRIDGE=1"};
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    if (!s.starts_with("HOME=") && !s.starts_with("XDG_DATA_HOME=") && !s.starts_with("XDG_RUNTIME_DIR=") &&
        !s.starts_with("DISPLAY=") && !s.starts_with("NO_AT_BRIDGE="))
      env.push_back(std::move(s));
  }
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = QV_PROGRAM;
  char* argv[] = {exe.data(), nullptr};
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  if (!output.empty()) {
    posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
  }
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), &files, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&files);
  if (rc != 0) return -1;
  running_.push_back(pid);
  return pid;
}

pid_t ProgramRun::start_in_front() {
  pid_t pid = start();
  if (pid <= 0 || !wait_window(pid, "Quorvane", PROGRAM_START_LIMIT)) return -1;
  if (!eventually([&] { return x_.active_window() == window(pid, "Quorvane"); }, std::chrono::seconds(60),
                  milliseconds(50)))
    return -1;
  return pid;
}

int ProgramRun::wait_exit(pid_t pid, milliseconds limit) {
  int code = -1;
  eventually(
      [&] {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid) return false;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      limit, milliseconds(20));
  if (code >= 0) std::erase(running_, pid);
  return code;
}

bool ProgramRun::wait_window(pid_t pid, const std::string& title, milliseconds limit) const {
  return eventually([&] { return window(pid, title) != 0; }, limit, milliseconds(50));
}

bool ProgramRun::wait_no_window(pid_t pid, const std::string& title, milliseconds limit) const {
  return eventually([&] { return window(pid, title) == 0; }, limit, milliseconds(50));
}

bool bring_to_front(XTestSession& x, const TestWindow& window) {
  x.xdotool({"windowactivate", "--sync", window.id_text()});
  return eventually([&] { return x.active_window() == window.id(); }, std::chrono::seconds(20), milliseconds(50));
}

}  // namespace qv::testing
