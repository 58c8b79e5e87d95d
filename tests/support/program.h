// The real program started as a user would, for tests of the whole program:
// every run has a throwaway home (data and runtime folders) of its own and
// shows its windows on the X session it is given, where the test finds them
// by the process that owns them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "x_test_session.h"

namespace qv::testing {

// How long a test gives the program to put up its first window: under a
// sanitizer on a loaded machine, WebKit's first page alone can take a minute.
inline constexpr std::chrono::seconds PROGRAM_START_LIMIT{180};

class ProgramRun {
 public:
  explicit ProgramRun(const XTestSession& x);
  // Kills every launch still running and removes the home.
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  const std::filesystem::path& home() const { return home_.path(); }
  std::filesystem::path data_dir() const;     // the program's own data folder
  std::filesystem::path runtime_dir() const;  // its XDG_RUNTIME_DIR

  // The settings an earlier run left: observing, against the stand-in at
  // server_url with the token "tok", automatic start on, screen text off and
  // the AI as asked.
  void write_observing_settings(const std::string& server_url, bool ai) const;
  // Launches the program once more; a second launch hands over and exits.
  // With output, its stdout and stderr go to that file.
  pid_t start(const std::filesystem::path& output = {});
  // Launches the program and waits until its main window has come up in
  // front, as it does at start; the pid, or -1 when it did not get there.
  pid_t start_in_front();
  // The exit code once pid ended within limit, else -1.
  int wait_exit(pid_t pid, std::chrono::milliseconds limit);
  // A visible window of pid with that title, or 0.
  unsigned long window(pid_t pid, const std::string& title) const { return x_.window_of(pid, title); }
  bool wait_window(pid_t pid, const std::string& title, std::chrono::milliseconds limit) const;
  bool wait_no_window(pid_t pid, const std::string& title, std::chrono::milliseconds limit) const;

 private:
  const XTestSession& x_;
  test::TempDir home_{"qv-program"};
  std::vector<pid_t> running_;
};

// Puts window in front and waits until the manager has it there.
bool bring_to_front(XTestSession& x, const TestWindow& window);

}  // namespace qv::testing
