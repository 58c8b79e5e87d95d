// The loopback bridge through which the browser extension reports the tab in
// front: an HTTP server on 127.0.0.1 that serves one request at a time and
// leaves what a request means to BridgeProtocol.
#pragma once

#include <atomic>
#include <memory>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_state.h"
#include "core/clock.h"
#include "platform/loopback.h"
#include "core/result.h"
#include "observer/bridge_proof.h"
#include "observer/senses.h"

namespace qv {

inline constexpr uint64_t TAB_FRESH_SECS = 45;
// A connection that has not delivered its whole request by then is dropped.
inline constexpr int BRIDGE_READ_TIMEOUT_MS = 5'000;

// The last report while it is at most 45 seconds old.
std::optional<TabReport> recent_tab(const Clock& clock);

struct BridgeOptions {
  std::string key;             // the bridge key's text; its bytes are the HMAC key
  uint16_t port = BRIDGE_PORT; // 0: any free port (tests)
  int read_timeout_ms = BRIDGE_READ_TIMEOUT_MS;
};

class Bridge {
 public:
  Bridge(BridgeOptions options, const Clock& clock);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Binds 127.0.0.1 on the port; fails when the port cannot be bound.
  Status bind();
  // The bound port.
  uint16_t port() const { return port_; }
  // Serves one connection at a time until stop() or a failure of the socket.
  void serve();
  // Makes serve() return; any thread may call it.
  void stop();

  // The protocol's answer to one request (see BridgeProtocol::answer).
  BridgeAnswer answer(const BridgeRequest& req, const std::function<std::string()>& read_body);

 private:
  void serve_connection(LoopbackConnection& connection);

  BridgeOptions options_;
  const Clock& clock_;
  uint16_t port_ = 0;
  std::unique_ptr<LoopbackListener> listener_;
  std::atomic<bool> stopping_{false};
  BridgeProtocol protocol_;
};

// The thread body: binds BRIDGE_PORT and serves; sets BRIDGE_PORT_TAKEN when
// the port cannot be bound.
void run_bridge(std::string key, const Clock& clock);

}  // namespace qv
