// The bridge's request head reader and its answers: arbitrary bytes as a
// request head (up to the blank line) and body, answered as the socket server
// answers them, with proofs made under a fixed key now and then valid so that
// the report path is reached too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "senses/bridge.h"

namespace {

const std::string KEY = "0123456789abcdef01234567";

qv::Bridge& bridge() {
  static qv::SystemClock clock;
  static qv::Bridge* b = new qv::Bridge(qv::BridgeOptions{KEY, 0, 100}, clock);
  return *b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t end = in.find("\r\n\r\n");
  std::string_view head = in.substr(0, end);
  std::string body(end == std::string_view::npos ? std::string_view() : in.substr(end + 4));
  qv::BRIDGE_OBSERVING = true;
  auto req = qv::parse_request_head(head);
  if (!req) return 0;
  // A nonce header with a right proof, when the input asks for one.
  if (auto n = req->header("x-observer-nonce"); n && req->header("x-fuzz-prove"))
    req->headers.emplace_back("x-observer-proof", qv::hmac_hex(KEY, "extension:" + std::string(*n)));
  qv::BridgeAnswer a = bridge().answer(*req, [&] { return body.substr(0, qv::REPORT_BODY_MAX_BYTES); });
  if (a.status < 100 || a.status > 599) std::abort();
  return 0;
}
