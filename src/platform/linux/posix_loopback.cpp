// Loopback TCP over POSIX sockets; a pipe wakes a waiting accept.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/loopback.h"

namespace qv {

namespace {

int as_fd(intptr_t s) { return static_cast<int>(s); }

int millis_until(LoopbackDeadline deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

bool wait_for(int fd, short events, LoopbackDeadline deadline) {
  for (;;) {
    int left = millis_until(deadline);
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    if (p.revents & (events | POLLHUP | POLLERR)) return true;
  }
}

}  // namespace

LoopbackConnection::~LoopbackConnection() { ::close(as_fd(socket_)); }

bool LoopbackConnection::read_some(std::string& buf, size_t max, LoopbackDeadline deadline) {
  int fd = as_fd(socket_);
  for (;;) {
    if (!wait_for(fd, POLLIN, deadline)) return false;
    char tmp[8192];
    ssize_t n = ::recv(fd, tmp, std::min(max, sizeof tmp), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
    return true;
  }
}

bool LoopbackConnection::write_all(std::string_view data, LoopbackDeadline deadline) {
  int fd = as_fd(socket_);
  while (!data.empty()) {
    if (!wait_for(fd, POLLOUT, deadline)) return false;
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void LoopbackConnection::finish(LoopbackDeadline deadline) {
  ::shutdown(as_fd(socket_), SHUT_WR);
  std::string sink;
  size_t drained = 0;
  while (drained < (1u << 20)) {
    sink.clear();
    if (!read_some(sink, 8192, deadline)) break;
    drained += sink.size();
  }
}

Result<std::unique_ptr<LoopbackListener>> LoopbackListener::listen(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
  // Lets a restarted program take the port back from connections of its
  // previous run that linger in TIME_WAIT; a listening socket still refuses.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return fail("the bridge's port cannot be bound");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int wake[2] = {-1, -1};
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(fd);
    return fail(std::string("pipe: ") + std::strerror(errno));
  }
  std::unique_ptr<LoopbackListener> l(new LoopbackListener());
  l->socket_ = fd;
  l->wake_[0] = wake[0];
  l->wake_[1] = wake[1];
  l->port_ = ntohs(addr.sin_port);
  return l;
}

LoopbackListener::~LoopbackListener() {
  ::close(as_fd(socket_));
  for (intptr_t w : wake_) ::close(as_fd(w));
}

std::unique_ptr<LoopbackConnection> LoopbackListener::accept() {
  while (!stopping_) {
    pollfd p[2] = {{as_fd(socket_), POLLIN, 0}, {as_fd(wake_[0]), POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || stopping_) return nullptr;
    if (!(p[0].revents & POLLIN)) {
      if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return nullptr;
      continue;
    }
    int fd = ::accept4(as_fd(socket_), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return std::make_unique<LoopbackConnection>(fd);
    if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
    if (errno == EMFILE || errno == ENFILE) {
      // Out of descriptors: wait for some to be freed rather than spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    return nullptr;
  }
  return nullptr;
}

void LoopbackListener::stop() {
  stopping_ = true;
  (void)!::write(as_fd(wake_[1]), "x", 1);
}

}  // namespace qv
