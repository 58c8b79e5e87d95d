// The loopback bridge through which the browser extension reports the tab in
// front: an HTTP server on 127.0.0.1 that reads connections side by side,
// each within its own deadline, answers them one at a time and leaves what a
// request means to BridgeProtocol.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "core/app_state.h"
#include "base/clock.h"
#include "platform/loopback.h"
#include "base/result.h"
#include "senses/bridge_protocol.h"
#include "recognition/sense_records.h"

namespace qv {

inline constexpr uint64_t TAB_FRESH_SECS = 45;
// A connection that has not delivered its whole request by then is dropped.
inline constexpr int BRIDGE_READ_TIMEOUT_MS = 5'000;
// The request line and header fields, the blank line after them included.
inline constexpr size_t BRIDGE_HEAD_MAX_BYTES = 16 * 1024;
// Connections served at once; more wait to be accepted.
inline constexpr size_t BRIDGE_CONNECTIONS_MAX = 16;

// The last report while it is at most 45 seconds old.
std::optional<TabReport> recent_tab(const Clock& clock);
// Seconds since the browser extension last reported a tab; none before the
// first report.
std::optional<uint64_t> tab_age(const Clock& clock);
// The extension version last reported over the bridge, and how many seconds
// ago; none before the first report that carried one.
std::optional<std::pair<std::string, uint64_t>> extension_version(const Clock& clock);

// The request line and header fields of a head (without its blank line);
// none when they do not read as a request this server serves.
std::optional<BridgeRequest> parse_request_head(std::string_view head);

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
  // Serves connections until stop() or a failure of the socket; returns once
  // the last connection has ended.
  void serve();
  // Makes serve() return; any thread may call it.
  void stop();

  // The protocol's answer to one request (see BridgeProtocol::answer).
  BridgeAnswer answer(const BridgeRequest& req, const std::function<std::string()>& read_body) EXCLUDES(answer_mu_);

 private:
  void serve_loop();
  void join_done_workers();
  void serve_connection(LoopbackConnection& connection);

  BridgeOptions options_;
  const Clock& clock_;
  uint16_t port_ = 0;
  std::unique_ptr<LoopbackListener> listener_;
  std::atomic<bool> stopping_{false};
  // Connections are read side by side; their answers are given one at a time.
  Mutex answer_mu_;
  BridgeProtocol protocol_ GUARDED_BY(answer_mu_);
  Mutex flight_mu_;
  std::condition_variable flight_cv_;
  size_t in_flight_ GUARDED_BY(flight_mu_) = 0;
  // Connection threads, joined once they are done (their ids in done_) and
  // all of them before serve() returns.
  std::vector<std::thread> workers_ GUARDED_BY(flight_mu_);
  std::vector<std::thread::id> done_ GUARDED_BY(flight_mu_);
};

// The thread body: binds BRIDGE_PORT and serves; sets BRIDGE_PORT_TAKEN when
// the port cannot be bound.
void run_bridge(std::string key, const Clock& clock);
// The bridge thread: run_bridge on a detached thread of its own.
void start_bridge_thread(std::string bridge_key, const Clock& clock);

}  // namespace qv
