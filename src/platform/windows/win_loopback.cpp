// Loopback TCP over Winsock. The listener is exclusive (SO_EXCLUSIVEADDRUSE)
// so that no other program can bind the same port beside it; connections
// are non-blocking and waited on with WSAPoll.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>

#include "platform/loopback.h"
#include "platform/windows/win_text.h"

namespace qv {

namespace {

SOCKET as_socket(intptr_t s) { return static_cast<SOCKET>(s); }

bool winsock_ready() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    WSADATA data{};
    ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return ok;
}

int millis_until(LoopbackDeadline deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits until the socket is ready for events, or the deadline passes.
bool wait_for(SOCKET s, short events, LoopbackDeadline deadline) {
  for (;;) {
    int left = millis_until(deadline);
    if (left <= 0) return false;
    WSAPOLLFD p{s, events, 0};
    int r = WSAPoll(&p, 1, left);
    if (r < 0) return false;
    if (r == 0) continue;
    return (p.revents & (events | POLLHUP | POLLERR)) != 0;
  }
}

}  // namespace

LoopbackConnection::~LoopbackConnection() { closesocket(as_socket(socket_)); }

bool LoopbackConnection::read_some(std::string& buf, size_t max, LoopbackDeadline deadline) {
  SOCKET s = as_socket(socket_);
  for (;;) {
    if (!wait_for(s, POLLRDNORM, deadline)) return false;
    char tmp[8192];
    int n = recv(s, tmp, static_cast<int>(std::min(max, sizeof tmp)), 0);
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) continue;
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
    return true;
  }
}

bool LoopbackConnection::write_all(std::string_view data, LoopbackDeadline deadline) {
  SOCKET s = as_socket(socket_);
  while (!data.empty()) {
    if (!wait_for(s, POLLWRNORM, deadline)) return false;
    int n = send(s, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 20)), 0);
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void LoopbackConnection::finish(LoopbackDeadline deadline) {
  SOCKET s = as_socket(socket_);
  shutdown(s, SD_SEND);
  std::string sink;
  size_t drained = 0;
  while (drained < (1u << 20)) {
    sink.clear();
    if (!read_some(sink, 8192, deadline)) break;
    drained += sink.size();
  }
}

Result<std::unique_ptr<LoopbackListener>> LoopbackListener::listen(uint16_t port) {
  if (!winsock_ready()) return fail("The network layer could not be started.");
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return fail("socket: " + win::error_text(static_cast<DWORD>(WSAGetLastError())));
  BOOL one = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 16) != 0) {
    closesocket(s);
    return fail("the bridge's port cannot be bound");
  }
  int len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  HANDLE accept_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!accept_event || !stop_event || WSAEventSelect(s, accept_event, FD_ACCEPT) != 0) {
    if (accept_event) CloseHandle(accept_event);
    if (stop_event) CloseHandle(stop_event);
    closesocket(s);
    return fail("the bridge's port cannot be watched");
  }
  std::unique_ptr<LoopbackListener> l(new LoopbackListener());
  l->socket_ = static_cast<intptr_t>(s);
  l->wake_[0] = reinterpret_cast<intptr_t>(accept_event);
  l->wake_[1] = reinterpret_cast<intptr_t>(stop_event);
  l->port_ = ntohs(addr.sin_port);
  return l;
}

LoopbackListener::~LoopbackListener() {
  closesocket(as_socket(socket_));
  for (intptr_t h : wake_) CloseHandle(reinterpret_cast<HANDLE>(h));
}

std::unique_ptr<LoopbackConnection> LoopbackListener::accept() {
  HANDLE events[2] = {reinterpret_cast<HANDLE>(wake_[1]), reinterpret_cast<HANDLE>(wake_[0])};
  while (!stopping_) {
    SOCKET c = ::accept(as_socket(socket_), nullptr, nullptr);
    if (c != INVALID_SOCKET) {
      // An accepted socket takes over the listener's event selection; it
      // keeps only the non-blocking mode.
      WSAEventSelect(c, nullptr, 0);
      return std::make_unique<LoopbackConnection>(static_cast<intptr_t>(c));
    }
    int err = WSAGetLastError();
    if (err != WSAEWOULDBLOCK && err != WSAECONNRESET && err != WSAEINTR && err != WSAEMFILE && err != WSAENOBUFS)
      return nullptr;
    DWORD r = WaitForMultipleObjects(2, events, FALSE, err == WSAEWOULDBLOCK ? INFINITE : 100);
    if (r == WAIT_OBJECT_0 || r == WAIT_FAILED) return nullptr;
  }
  return nullptr;
}

void LoopbackListener::stop() {
  stopping_ = true;
  SetEvent(reinterpret_cast<HANDLE>(wake_[1]));
}

}  // namespace qv
