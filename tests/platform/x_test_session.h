// A private X server with a window manager for tests and benchmarks of the
// front-window readers: Xvfb on a free display and openbox on it, ended when
// the session goes. Programs started through it are ended with it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qv::testing {

class XTestSession {
 public:
  // Starts the server and the manager; ok() tells whether both run.
  XTestSession(int width = 1920, int height = 1080);
  ~XTestSession();
  XTestSession(const XTestSession&) = delete;
  XTestSession& operator=(const XTestSession&) = delete;

  bool ok() const { return ok_; }
  const std::string& display() const { return display_; }
  // Starts argv with DISPLAY set to this session; ended with the session.
  pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
  // Runs argv to its end with DISPLAY set; answers its exit status.
  int run(const std::vector<std::string>& argv);
  // Runs xdotool with args; answers its first output line.
  std::string xdotool(const std::vector<std::string>& args);
  void end(pid_t pid);
  // A mapped window that the manager holds for process owner under that
  // title (_NET_WM_PID, _NET_WM_NAME), or 0.
  unsigned long window_of(pid_t owner, const std::string& title) const;
  // The window the manager has in front (_NET_ACTIVE_WINDOW), or 0.
  unsigned long active_window() const;
  // Whether an XEmbed system tray holds its selection, and how many icons
  // (windows with _XEMBED_INFO) it shows.
  bool has_tray() const;
  int tray_icons() const;
  // What the manager's close button sends to a window.
  void request_close(unsigned long window) const;

 private:
  bool ok_ = false;
  std::string display_;
  pid_t server_ = -1;
  std::vector<pid_t> children_;
};

// A plain window of one colour, painted by the server itself, with a UTF-8
// title and this process as its owner.
class TestWindow {
 public:
  TestWindow(const std::string& display, const std::string& title, unsigned w, unsigned h, unsigned long rgb,
             bool override_redirect = false, int x = 0, int y = 0);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
  unsigned long id() const { return window_; }
  std::string id_text() const { return std::to_string(window_); }

 private:
  void* display_ = nullptr;
  unsigned long window_ = 0;
};

}  // namespace qv::testing
