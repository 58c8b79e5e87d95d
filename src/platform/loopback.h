// TCP on the loopback address only, for the bridge: a listener on 127.0.0.1
// and its connections, every wait bounded by a deadline.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qv {

using LoopbackDeadline = std::chrono::steady_clock::time_point;

class LoopbackConnection {
 public:
  explicit LoopbackConnection(intptr_t socket) : socket_(socket) {}
  ~LoopbackConnection();
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  // Appends what arrives, at most max bytes; false once the peer closed, on
  // an error, or when nothing came before the deadline.
  bool read_some(std::string& buf, size_t max, LoopbackDeadline deadline);
  // False when not all of data could be sent before the deadline.
  bool write_all(std::string_view data, LoopbackDeadline deadline);
  // Ends the sending side and reads off what the peer still sends until it
  // closes or the deadline passes: unread input at close would reset the
  // connection and could destroy the answer before the peer read it.
  void finish(LoopbackDeadline deadline);

 private:
  intptr_t socket_;
};

class LoopbackListener {
 public:
  // Listens on 127.0.0.1 at port (0: any free port); no other program can
  // take the port over while it is held.
  static Result<std::unique_ptr<LoopbackListener>> listen(uint16_t port);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  uint16_t port() const { return port_; }
  // The next connection; none once stop() was called or the listener failed.
  std::unique_ptr<LoopbackConnection> accept();
  // Wakes accept() for good; callable from any thread.
  void stop();

 private:
  LoopbackListener() = default;
  intptr_t socket_ = -1;
  intptr_t wake_[2] = {-1, -1};  // what stop() signals: a pipe or an event
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
};

}  // namespace qv
