// The bridge's loopback sockets over Winsock: a request and its answer, the
// port held exclusively, deadlines, and a stop from another thread.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/loopback.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

LoopbackDeadline in(std::chrono::milliseconds d) { return std::chrono::steady_clock::now() + d; }

SOCKET connect_to(uint16_t port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

TEST(WinLoopback, ServesARequestAndItsWholeAnswer) {
  auto l = LoopbackListener::listen(0);
  ASSERT_TRUE(l) << l.error();
  uint16_t port = (*l)->port();
  ASSERT_NE(port, 0);
  std::string answer(300'000, 'a');  // more than the socket buffers hold
  std::string request;
  std::thread server([&] {
    auto c = (*l)->accept();
    ASSERT_TRUE(c);
    while (request.find("\r\n\r\n") == std::string::npos)
      if (!c->read_some(request, 8192, in(10s))) break;
    EXPECT_TRUE(c->write_all(answer, in(10s)));
    c->finish(in(2s));
  });
  SOCKET s = connect_to(port);
  ASSERT_NE(s, INVALID_SOCKET);
  std::string out = "GET /challenge?n=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nleft unread";
  ASSERT_EQ(send(s, out.data(), static_cast<int>(out.size()), 0), static_cast<int>(out.size()));
  std::string got;
  char buf[65536];
  for (int n; (n = recv(s, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
  closesocket(s);
  server.join();
  EXPECT_TRUE(request.starts_with("GET /challenge?n=1 HTTP/1.1\r\n"));
  EXPECT_EQ(got.size(), answer.size());
}

TEST(WinLoopback, PortIsHeldExclusively) {
  auto l = LoopbackListener::listen(0);
  ASSERT_TRUE(l);
  EXPECT_FALSE(LoopbackListener::listen((*l)->port()));
}

TEST(WinLoopback, SilentClientMeetsTheDeadlineAndStopWakesAccept) {
  auto l = LoopbackListener::listen(0);
  ASSERT_TRUE(l);
  SOCKET s = connect_to((*l)->port());
  ASSERT_NE(s, INVALID_SOCKET);
  auto c = (*l)->accept();
  ASSERT_TRUE(c);
  std::string buf;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(c->read_some(buf, 8192, in(200ms)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
  closesocket(s);
  EXPECT_FALSE(c->read_some(buf, 8192, in(5s)));  // the peer closed

  std::thread stopper([&] { (*l)->stop(); });
  EXPECT_FALSE((*l)->accept());
  stopper.join();
}

}  // namespace
}  // namespace qv
