#include "x_test_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace qv::testing {

namespace {

pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out_fd = -1,
            int keep_fd = -1) {
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // A test process that ends without its destructors (a crash, a time-out,
    // a suite that keeps its session for the process's life) takes its
    // server and clients with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    setpgid(0, 0);
    for (auto& e : env) putenv(strdup(e.c_str()));
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(out_fd >= 0 ? out_fd : null, 1);
    dup2(null, 2);
    if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(-pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    pid_t r = waitpid(pid, nullptr, WNOHANG);
    if (r == pid || r < 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// The values of a 32-bit window property (ids, cardinals).
std::vector<unsigned long> long_property(Display* d, Window w, const char* name, Atom type) {
  std::vector<unsigned long> out;
  Atom actual;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 4096, False, type, &actual, &format, &n, &after,
                         &data) == Success &&
      data && format == 32) {
    auto* values = reinterpret_cast<unsigned long*>(data);
    out.assign(values, values + n);
  }
  if (data) XFree(data);
  return out;
}

std::string utf8_property(Display* d, Window w, const char* name) {
  std::string out;
  Atom actual;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 4096, False, XInternAtom(d, "UTF8_STRING", False),
                         &actual, &format, &n, &after, &data) == Success &&
      data && format == 8)
    out.assign(reinterpret_cast<char*>(data), n);
  if (data) XFree(data);
  return out;
}

// Windows of a test session's clients may go at any moment: their errors
// answer nothing instead of ending the test.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

XTestSession::XTestSession(int width, int height) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  server_ = start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp",
                   "+extension", "Composite"},
                  {}, -1, fds[1]);
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  close(fds[0]);
  if (number.empty()) return;
  display_ = ":" + number;
  spawn({"openbox", "--sm-disable"});
  // The manager is ready once it has put up its check window.
  Display* d = XOpenDisplay(display_.c_str());
  if (!d) return;
  Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  for (int i = 0; i < 250 && !ok_; ++i) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &n, &after, &data) ==
            Success &&
        n == 1)
      ok_ = true;
    if (data) XFree(data);
    if (!ok_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The manager drops map requests that come while it is still starting, so
  // a probe window is mapped until the manager has taken it.
  bool managed = false;
  if (ok_) {
    Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    for (int i = 0; i < 100 && !managed; ++i) {
      XMapWindow(d, probe);
      XSync(d, False);
      for (int j = 0; j < 5 && !managed; ++j) {
        XWindowAttributes wa{};
        XGetWindowAttributes(d, probe, &wa);
        managed = wa.map_state == IsViewable;
        if (!managed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    XDestroyWindow(d, probe);
    XSync(d, False);
  }
  ok_ = ok_ && managed;
  XCloseDisplay(d);
}

XTestSession::~XTestSession() {
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) stop(*it);
  stop(server_);
}

pid_t XTestSession::spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<std::string> all = env;
  all.push_back("DISPLAY=" + display_);
  pid_t pid = start(argv, all);
  children_.push_back(pid);
  return pid;
}

int XTestSession::run(const std::vector<std::string>& argv) {
  pid_t pid = start(argv, {"DISPLAY=" + display_});
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string XTestSession::xdotool(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = start(argv, {"DISPLAY=" + display_}, fds[1]);
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return out.substr(0, out.find('\n'));
}

void XTestSession::end(pid_t pid) {
  stop(pid);
  std::erase(children_, pid);
}

unsigned long XTestSession::window_of(pid_t owner, const std::string& title) const {
  Display* d = XOpenDisplay(display_.c_str());
  if (!d) return 0;
  auto old = XSetErrorHandler(ignore_errors);
  unsigned long found = 0;
  for (unsigned long w : long_property(d, DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW)) {
    auto pid = long_property(d, w, "_NET_WM_PID", XA_CARDINAL);
    if (pid.size() != 1 || static_cast<pid_t>(pid[0]) != owner || utf8_property(d, w, "_NET_WM_NAME") != title)
      continue;
    XWindowAttributes wa{};
    if (XGetWindowAttributes(d, w, &wa) && wa.map_state == IsViewable) {
      found = w;
      break;
    }
  }
  XSync(d, False);
  XSetErrorHandler(old);
  XCloseDisplay(d);
  return found;
}

unsigned long XTestSession::active_window() const {
  Display* d = XOpenDisplay(display_.c_str());
  if (!d) return 0;
  auto active = long_property(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  XCloseDisplay(d);
  return active.size() == 1 ? active[0] : 0;
}

bool XTestSession::has_tray() const {
  Display* d = XOpenDisplay(display_.c_str());
  if (!d) return false;
  bool held = XGetSelectionOwner(d, XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False)) != 0;
  XCloseDisplay(d);
  return held;
}

int XTestSession::tray_icons() const {
  Display* d = XOpenDisplay(display_.c_str());
  if (!d) return 0;
  auto old = XSetErrorHandler(ignore_errors);
  Atom info = XInternAtom(d, "_XEMBED_INFO", False);
  Window tray = XGetSelectionOwner(d, XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False));
  int count = 0;
  std::vector<Window> todo;
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned n = 0;
  if (tray && XQueryTree(d, root, &root, &parent, &children, &n)) {
    todo.assign(children, children + n);
    if (children) XFree(children);
  }
  // Embedded icons are windows below the top level that carry _XEMBED_INFO.
  std::vector<Window> below;
  for (Window top : todo) {
    Window r, p, *kids = nullptr;
    unsigned k = 0;
    if (!XQueryTree(d, top, &r, &p, &kids, &k)) continue;
    below.insert(below.end(), kids, kids + k);
    if (kids) XFree(kids);
  }
  while (!below.empty()) {
    Window w = below.back();
    below.pop_back();
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    XWindowAttributes wa{};
    if (XGetWindowProperty(d, w, info, 0, 2, False, AnyPropertyType, &type, &format, &items, &after, &data) ==
            Success &&
        type != 0 && XGetWindowAttributes(d, w, &wa) && wa.map_state == IsViewable)
      ++count;
    if (data) XFree(data);
    Window r, p, *kids = nullptr;
    unsigned k = 0;
    if (XQueryTree(d, w, &r, &p, &kids, &k)) {
      below.insert(below.end(), kids, kids + k);
      if (kids) XFree(kids);
    }
  }
  XSync(d, False);
  XSetErrorHandler(old);
  XCloseDisplay(d);
  return count;
}

void XTestSession::request_close(unsigned long window) const {
  Display* d = XOpenDisplay(display_.c_str());
  if (!d) return;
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

TestWindow::TestWindow(const std::string& display, const std::string& title, unsigned w, unsigned h,
                       unsigned long rgb, bool override_redirect, int x, int y) {
  Display* d = XOpenDisplay(display.c_str());
  display_ = d;
  if (!d) return;
  XSetWindowAttributes a{};
  a.background_pixel = rgb;
  a.override_redirect = override_redirect;
  Window win = XCreateWindow(d, DefaultRootWindow(d), x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWBackPixel | CWOverrideRedirect, &a);
  window_ = win;
  XStoreName(d, win, "plain name");
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  XChangeProperty(d, win, XInternAtom(d, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  long pid = getpid();
  XChangeProperty(d, win, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XSizeHints hints{};
  hints.flags = PMinSize | PPosition;
  hints.min_width = static_cast<int>(w);
  hints.min_height = static_cast<int>(h);
  XSetWMNormalHints(d, win, &hints);
  XMapRaised(d, win);
  XSync(d, False);
  for (int i = 0; i < 200; ++i) {
    XWindowAttributes wa{};
    XGetWindowAttributes(d, win, &wa);
    if (wa.map_state == IsViewable) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TestWindow::~TestWindow() {
  if (!display_) return;
  auto* d = static_cast<Display*>(display_);
  XDestroyWindow(d, window_);
  XSync(d, False);
  // The next window of a test may get the same id: it must not meet the
  // manager still holding this one, which would give it this one's place
  // and size.
  for (int i = 0; i < 500; ++i) {
    auto clients = long_property(d, DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW);
    if (std::find(clients.begin(), clients.end(), window_) == clients.end()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XCloseDisplay(d);
}

}  // namespace qv::testing
