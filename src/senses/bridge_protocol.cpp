#include "senses/bridge_protocol.h"

#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>

#include "core/app_state.h"
#include "base/clock.h"
#include "core/settings.h"
#include "base/text_format.h"
#include "base/unicode.h"

namespace qv {

Guarded<std::optional<TabReport>> LAST_TAB_REPORT;
Guarded<std::optional<std::string>> EXTENSION_VERSION;

namespace {

uint32_t secure_u32() {
  unsigned char b[4];
  if (RAND_bytes(b, sizeof b) != 1) std::abort();  // never hand out guessable nonces
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

}  // namespace

std::string hmac_hex(std::string_view key, std::string_view message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  static const unsigned char empty = 0;
  const void* k = key.empty() ? static_cast<const void*>(&empty) : key.data();
  HMAC(EVP_sha256(), k, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), out, &n);
  return hex_lower(std::span<const unsigned char>(out, n));
}

std::string random_hex_nonce(const std::function<uint32_t()>& gen, size_t n) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(HEX[gen() >> 28]);
  return out;
}

Result<Report> parse_report(std::string_view body) { return json::parse<Report>(body); }

BridgeAnswer BridgeProtocol::answer(const BridgeRequest& req, uint16_t port_number,
                                    const std::function<std::string()>& read_body) {
  // Only clients that address the bridge itself are served: a web page that
  // reaches it through a name it controls (DNS rebinding) sends its own host,
  // and one that calls it directly sends its page's origin.
  auto host = req.header("host");
  std::string port = std::to_string(port_number);
  if (!host || !(ascii_iequals(*host, "127.0.0.1:" + port) || ascii_iequals(*host, "localhost:" + port)))
    return {403, "bad host"};
  auto origin = req.header("origin");
  if (origin && (ascii_istarts_with(*origin, "http://") || ascii_istarts_with(*origin, "https://") || ascii_iequals(*origin, "null")))
    return {403, "bad origin"};
  std::string_view path = std::string_view(req.target).substr(0, req.target.find('?'));
  if (req.method == "GET" && path == "/challenge") return challenge(req);
  if (req.method == "POST" && path == "/context") return report(req, read_body);
  return {404, "not found"};
}

void BridgeProtocol::sweep(uint64_t now_ms) {
  std::erase_if(challenges_, [&](const PendingChallenge& c) {
    uint64_t age = now_ms > c.issued_mono_ms ? (now_ms - c.issued_mono_ms) / 1000 : 0;
    return age > CHALLENGE_TTL_SECS;
  });
}

BridgeAnswer BridgeProtocol::challenge(const BridgeRequest& req) {
  size_t at = req.target.find("n=");
  if (at == std::string::npos) return {400, "bad nonce"};
  std::string_view rest = std::string_view(req.target).substr(at + 2);
  std::string_view n = rest.substr(0, rest.find('&'));
  if (n.empty() || n.size() > CHALLENGE_N_MAX_BYTES) return {400, "bad nonce"};
  // The nonce carries the wall-clock time it was made at; its expiry runs on
  // the monotonic clock, which no clock change can stretch.
  std::string nonce = format("{}-{}", clock_.unix_millis(), random_hex_nonce(secure_u32, CHALLENGE_NONCE_DIGITS));
  uint64_t mono = clock_.monotonic_millis();
  {
    MutexLock g(challenges_mu_);
    sweep(mono);
    while (challenges_.size() > CHALLENGES_KEPT) challenges_.pop_front();
    challenges_.push_back({nonce, mono});
  }
  std::string proof = hmac_hex(key_, std::string(APP_PROOF_LABEL) + std::string(n));
  return {200, format(R"({{"proof":"{}","nonce":"{}","accepting":{}}})", proof, nonce,
                      BRIDGE_OBSERVING.load() ? "true" : "false")};
}

bool BridgeProtocol::throttled(uint64_t now) {
  if (has_last_report_ && (now > last_report_ms_ ? now - last_report_ms_ : 0) < REPORT_GAP_MS) return true;
  if (!window_started_ || (now > window_start_ms_ ? now - window_start_ms_ : 0) > REPORT_WINDOW_MS) {
    window_started_ = true;
    window_start_ms_ = now;
    window_count_ = 0;
  }
  if (window_count_++ < REPORTS_PER_WINDOW) {
    has_last_report_ = true;
    last_report_ms_ = now;
    return false;
  }
  return true;
}

BridgeAnswer BridgeProtocol::report(const BridgeRequest& req, const std::function<std::string()>& read_body) {
  std::string proof(req.header("x-observer-proof").value_or(""));
  std::string nonce(req.header("x-observer-nonce").value_or(""));
  if (!BRIDGE_OBSERVING.load()) return {409, "not observing"};
  if (nonce.empty()) return {403, "stale or unknown challenge"};
  {
    MutexLock g(challenges_mu_);
    sweep(clock_.monotonic_millis());
    auto it = std::find_if(challenges_.begin(), challenges_.end(),
                           [&](const PendingChallenge& c) { return c.nonce == nonce; });
    if (it == challenges_.end()) return {403, "stale or unknown challenge"};
    challenges_.erase(it);
  }
  std::string expected = hmac_hex(key_, std::string(EXTENSION_PROOF_LABEL) + nonce);
  // Without a key every proof would be one anybody can make.
  if (key_.empty() || proof.size() != expected.size() ||
      CRYPTO_memcmp(proof.data(), expected.data(), expected.size()) != 0)
    return {403, "bad proof"};
  if (throttled(clock_.monotonic_millis())) {
    BRIDGE_THROTTLED.fetch_add(1);
    return {429, "too many reports"};
  }
  std::optional<std::string> version;
  if (auto v = req.header("x-observer-ext-version")) {
    std::string valid = valid_utf8(*v);
    std::string cut(cut_chars(trim_unicode(valid), 20));
    bool ok = !cut.empty();
    for (char c : cut) ok = ok && ((c >= '0' && c <= '9') || c == '.');
    if (ok) version = std::move(cut);
  }
  auto body = parse_report(read_body ? read_body() : std::string());
  if (!body) return {400, "bad body"};
  EXTENSION_VERSION.set(std::move(version));
  LAST_TAB_REPORT.set(TabReport{std::string(cut_chars(body->url, 2000)), std::string(cut_chars(body->title, 500)),
                                std::string(cut_chars(body->hint, 500)), clock_.unix_seconds(),
                                clock_.monotonic_millis()});
  return {204, ""};
}

}  // namespace qv
