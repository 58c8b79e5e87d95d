// The one way every call to the server is made (address, headers, body,
// time-out), how its answers move TOKEN_REJECTED, and how they become results
// or the texts that the user reads. Every call goes through the Http it is
// given, whose call_timeout_ms bounds it. No call touches AppState.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/credentials.h"
#include "base/result.h"
#include "core/server_records.h"
#include "platform/http.h"

namespace qv {

inline constexpr std::string_view OBSERVER_PATH_PREFIX = "/api/observer/";
// The longest answer body read: a broken or hostile server cannot make the
// program hold more. The context of a large workspace is far below its bound.
inline constexpr uint64_t ANSWER_LIMIT_BYTES = 1u << 20;
inline constexpr uint64_t CONTEXT_ANSWER_LIMIT_BYTES = 64u << 20;

using Deadline = std::chrono::steady_clock::time_point;

struct HttpCall {
  std::string method = "GET";  // "GET" or "POST"
  std::string server;          // as the caller copied it; trailing "/" removed here
  std::string path;            // e.g. "/api/observer/claim"
  std::optional<std::string> token;  // sent as bearer; none for the versions call
  std::optional<std::string> body;   // compact JSON
  // False when a 2xx answer's body is not needed: the call ends with the
  // answer's headers and never waits for its body.
  bool body_on_success = true;
  // False keeps TOKEN_REJECTED as it is whatever the answer (a proof of a
  // token that is not stored). Only observer endpoints ever move it.
  bool moves_token_flag = true;
  // Bounds the call further than the Http's call time-out (the quit sequence).
  std::optional<Deadline> deadline;
  // A longer answer body is one that cannot be read.
  uint64_t max_answer_bytes = ANSWER_LIMIT_BYTES;
};

// Every header line of the final answer, name and value as received (the
// value without the line end and the blanks after the colon).
using HttpAnswer = HttpResponse;

// Makes one call with a fresh client. An error is the client's description of
// why no answer came; the answer is given whatever its status.
Result<HttpAnswer> send(const Http& http, const HttpCall& call);

// The server address with every trailing "/" removed.
std::string base_address(std::string_view server);
// The user agent of every call: "qv-observer/" and the version.
std::string user_agent();
// A request body: compact, keys (also nested) in ascending byte order, text
// as plain UTF-8 (bytes that are not UTF-8 become U+FFFD).
std::string request_body(const nlohmann::json& object);

// A POST of body (compact JSON, see request_body) to an observer endpoint
// with the credentials' token: the one way such a request is built.
HttpCall observer_post(const Credentials& as, std::string path, std::string body);

// The check of a call whose answer's body is read: an answer came, it is a
// 2xx one, and its body arrived whole. The body, or the failure text
// (no_answer_text, error_text, unexpected_answer_text).
Result<std::string> answered_body(Result<HttpAnswer> answer);

// The three forms of failure text.
std::string no_answer_text(std::string_view description);      // "Could not reach Quorvane: {}"
std::string unexpected_answer_text(std::string_view description);  // "Unexpected answer from Quorvane: {}"
// The failure path of an answer: the server's ApiError text when the body
// reads as one that holds it, else "Quorvane answered {status}.".
std::string error_text(const HttpAnswer& answer);

// Retry-After in whole seconds, when the first such header holds one.
std::optional<uint64_t> retry_after(const HttpAnswer& answer);
struct Refusal {
  std::optional<uint64_t> retry_after;
  std::optional<RefusalBody> body;
};
Refusal read_refusal(const HttpAnswer& answer);

// What a claim names on the server: a task id, or a label.
struct ClaimTarget {
  bool is_task = false;
  std::string text;
  bool operator==(const ClaimTarget&) const = default;
};
ClaimTarget claim_target_of(std::string_view kind, std::string_view target);

inline constexpr uint32_t CLAIM_START_MINUTES = 240;
nlohmann::json claim_body(std::string_view action, uint32_t minutes, const ClaimTarget& target);
nlohmann::json end_all_body(bool observer_only);
nlohmann::json presence_body(std::string_view text, const std::vector<std::string>& live_task_ids,
                             const std::vector<std::string>& live_labels);

// The calls. Server and token are the settings' as the caller copied them.
Status post_claim(const Http& http, const Credentials& as, std::string_view action, uint32_t minutes,
                  const ClaimTarget& target, std::optional<Deadline> deadline = std::nullopt);
// The number of claims the server ended (0 when its answer does not say).
Result<uint32_t> post_end_all(const Http& http, const Credentials& as, bool observer_only);
// moves_token_flag false: the answer leaves TOKEN_REJECTED alone.
Result<ObserverContext> fetch_context(const Http& http, const Credentials& as, bool moves_token_flag = true);
Status post_presence(const Http& http, const Credentials& as, std::string_view text,
                     const std::vector<std::string>& live_task_ids, const std::vector<std::string>& live_labels,
                     std::optional<Deadline> deadline = std::nullopt);

}  // namespace qv
