// The bridge's protocol with the browser extension, apart from the socket
// that carries it: GET /challenge hands out the app's proof and a single-use
// nonce, POST /context takes a report proved with that nonce. Only local
// clients that name the bridge as their host are answered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/guarded.h"
#include "base/json_read.h"
#include "base/mutex.h"
#include "base/result.h"
#include "recognition/sense_records.h"

namespace qv {

// The labels that name the two sides of a proof. Neither is a prefix of the
// other: /challenge signs any text appended to the app's label, so a shared
// prefix would let it sign a report proof.
inline constexpr std::string_view APP_PROOF_LABEL = "app-proof";         // 9 bytes
inline constexpr std::string_view EXTENSION_PROOF_LABEL = "extension:";  // 10 bytes
static_assert(APP_PROOF_LABEL.size() == 9 && EXTENSION_PROOF_LABEL.size() == 10);
static_assert(!EXTENSION_PROOF_LABEL.starts_with(APP_PROOF_LABEL) && !APP_PROOF_LABEL.starts_with(EXTENSION_PROOF_LABEL));

inline constexpr size_t CHALLENGE_NONCE_DIGITS = 16;
inline constexpr size_t CHALLENGE_N_MAX_BYTES = 128;
inline constexpr uint64_t CHALLENGE_TTL_SECS = 20;
inline constexpr size_t CHALLENGES_KEPT = 64;
inline constexpr uint64_t REPORT_GAP_MS = 700;
inline constexpr uint64_t REPORT_WINDOW_MS = 60'000;
inline constexpr uint64_t REPORTS_PER_WINDOW = 40;
inline constexpr size_t REPORT_BODY_MAX_BYTES = 64'000;

// The body of a context report.
struct Report {
  std::string url;
  std::string title;
  std::string hint;
  bool operator==(const Report&) const = default;
};

extern Guarded<std::optional<TabReport>> LAST_TAB_REPORT;
extern Guarded<std::optional<std::string>> EXTENSION_VERSION;

// Lower-case hex HMAC-SHA256 of message under key.
std::string hmac_hex(std::string_view key, std::string_view message);
// n lower-case hex digits, each the top four bits of a fresh value of gen.
std::string random_hex_nonce(const std::function<uint32_t()>& gen, size_t n);
// A report body: one object of strings, or an array of up to three strings.
Result<Report> parse_report(std::string_view body);

// One parsed HTTP request, as the bridge sees it.
struct BridgeRequest {
  std::string method;
  std::string target;  // raw, as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
  // The first value of a header (name in lower case).
  std::optional<std::string_view> header(std::string_view name) const;
};

struct BridgeAnswer {
  int status = 0;
  std::string body;
};

// The challenges handed out and the reports' rate: one per bridge.
class BridgeProtocol {
 public:
  // key: the bridge key's text; its bytes are the HMAC key.
  BridgeProtocol(std::string key, const Clock& clock) : key_(std::move(key)), clock_(clock) {}

  // The answer to one request to the bridge on port; read_body gives its
  // body (at most 64000 bytes), asked only when a report has passed its checks.
  BridgeAnswer answer(const BridgeRequest& req, uint16_t port, const std::function<std::string()>& read_body);

 private:
  struct PendingChallenge {
    std::string nonce;
    uint64_t issued_mono_ms = 0;
  };
  BridgeAnswer challenge(const BridgeRequest& req);
  BridgeAnswer report(const BridgeRequest& req, const std::function<std::string()>& read_body);
  void sweep(uint64_t now_ms) REQUIRES(challenges_mu_);
  bool throttled(uint64_t now_ms);

  std::string key_;
  const Clock& clock_;
  Mutex challenges_mu_;
  std::deque<PendingChallenge> challenges_ GUARDED_BY(challenges_mu_);  // oldest first
  bool window_started_ = false;
  uint64_t window_start_ms_ = 0;
  uint64_t window_count_ = 0;
  bool has_last_report_ = false;
  uint64_t last_report_ms_ = 0;
};

}  // namespace qv

namespace qv::json {

template <>
struct Record<Report> {
  static constexpr std::string_view name = "struct Report";
  static constexpr std::array fields{
      field<&Report::url>("url", Presence::defaulted),
      field<&Report::title>("title", Presence::defaulted),
      field<&Report::hint>("hint", Presence::defaulted),
  };
};

}  // namespace qv::json
