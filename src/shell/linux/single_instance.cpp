#include "shell/linux/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/text_format.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr char HELLO[] = "show-main\n";
constexpr char ACK[] = "ok\n";

fs::path runtime_dir() {
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r) return r;
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".cache";
  return fs::temp_directory_path();
}

std::string sys_error(std::string_view what) { return qv::format("{}: {}", what, std::strerror(errno)); }

bool fill_address(const fs::path& p, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::string s = p.string();
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

using SteadyClock = std::chrono::steady_clock;

int millis_until(SteadyClock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Asks the holder to show its main window, until end at the latest; true
// once it acknowledged. The socket never blocks: a holder that hangs may
// have its queue of connections full.
bool hand_over(const fs::path& sock, SteadyClock::time_point end) {
  sockaddr_un addr;
  if (!fill_address(sock, addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, HELLO, sizeof HELLO - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof HELLO - 1)) {
    pollfd p{fd, POLLIN, 0};
    char buf[8] = {};
    if (::poll(&p, 1, millis_until(end)) == 1 && ::recv(fd, buf, sizeof buf - 1, 0) > 0) ok = std::strcmp(buf, ACK) == 0;
  }
  ::close(fd);
  return ok;
}

}  // namespace

Result<SingleInstance::Role> SingleInstance::acquire(std::string_view app_id, SingleInstance& out,
                                                     std::chrono::milliseconds patience) {
  fs::path dir = runtime_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  fs::path lock = dir / qv::format("{}.lock", app_id);
  fs::path sock = dir / qv::format("{}.sock", app_id);

  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(sys_error("The instance lock could not be opened"));
  // The holder may still be starting (its socket comes right after its
  // lock) or be on its way out (its socket goes first): while it does not
  // answer, the lock is tried again, so that a launch takes over from a
  // holder that let go instead of giving up on it; all within patience.
  const auto end = SteadyClock::now() + patience;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      Result<Role> failed = fail(sys_error("The instance lock could not be taken"));
      ::close(fd);
      return failed;
    }
    bool handed = hand_over(sock, end);
    if (handed || SteadyClock::now() >= end) {
      ::close(fd);
      if (handed) return Role::handed_over;
      return fail(qv::format("Another copy of the program holds the instance lock {} but does not answer.", lock.string()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(100, millis_until(end))));
  }
  out.lock_fd_ = fd;

  sockaddr_un addr;
  if (!fill_address(sock, addr)) return fail("The instance socket's path is too long.");
  ::unlink(sock.c_str());
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return fail(sys_error("The instance socket could not be made"));
  mode_t old = ::umask(0077);
  int rc = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (rc != 0 || ::listen(s, 8) != 0) {
    ::close(s);
    return fail(sys_error("The instance socket could not be bound"));
  }
  out.sock_fd_ = s;
  out.sock_path_ = sock;
  return Role::primary;
}

SingleInstance::~SingleInstance() {
  if (source_) g_source_remove(source_);
  release();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void SingleInstance::watch(std::function<void()> handler) {
  if (sock_fd_ < 0) return;
  handler_ = std::move(handler);
  source_ = g_unix_fd_add(
      sock_fd_, G_IO_IN,
      [](int fd, GIOCondition, gpointer data) -> gboolean {
        auto* self = static_cast<SingleInstance*>(data);
        int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return G_SOURCE_CONTINUE;
        // Only this user's own launches may bring the window forward.
        ucred cred{};
        socklen_t len = sizeof cred;
        bool mine = ::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
        pollfd p{c, POLLIN, 0};
        char buf[32] = {};
        bool hello = mine && ::poll(&p, 1, 1000) == 1 && ::recv(c, buf, sizeof buf - 1, 0) > 0 &&
                     std::strcmp(buf, HELLO) == 0;
        if (hello) (void)::send(c, ACK, sizeof ACK - 1, MSG_NOSIGNAL);
        ::close(c);
        if (hello && self->handler_) self->handler_();
        return G_SOURCE_CONTINUE;
      },
      this);
}

void SingleInstance::release() {
  if (sock_fd_ >= 0) {
    ::close(sock_fd_);
    sock_fd_ = -1;
    std::error_code ec;
    fs::remove(sock_path_, ec);
  }
}

}  // namespace qv
