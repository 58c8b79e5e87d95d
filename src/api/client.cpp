#include "api/client.h"

#include <algorithm>
#include <charconv>
#include <memory>

#include "platform/http.h"
#include "platform/http_status.h"
#include "core/app_state.h"
#include "core/settings.h"
#include "base/text_format.h"
#include "base/unicode.h"

namespace qv {

std::string base_address(std::string_view server) {
  while (server.ends_with('/')) server.remove_suffix(1);
  return std::string(server);
}

std::string user_agent() { return qv::format("qv-observer/{}", APP_VERSION); }

std::string request_body(const nlohmann::json& object) {
  return compact_json(object);
}

Result<HttpAnswer> send(const Http& http, const HttpCall& call) {
  HttpRequest request;
  if (call.deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*call.deadline -
                                                                      std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail("the time for this call ran out before it began");
    request.timeout_ms = static_cast<long>(left.count());
  }
  request.post = call.method == "POST";
  request.url = base_address(call.server) + call.path;
  request.user_agent = user_agent();
  request.body = call.body;
  request.body_on_success = call.body_on_success;
  request.max_body_bytes = call.max_answer_bytes;
  if (call.token) request.headers.push_back(qv::format("Authorization: Bearer {}", *call.token));
  if (call.body) request.headers.push_back("Content-Type: application/json");
  // No "Expect: 100-continue" round trip before a body.
  request.headers.push_back("Expect:");

  auto sent = http.send(request);
  if (!sent) return fail(sent.error());
  HttpAnswer answer = std::move(*sent);

  if (call.moves_token_flag && call.path.starts_with(OBSERVER_PATH_PREFIX)) {
    if (answer.status == 401) {
      TOKEN_REFUSAL.set(error_text(answer));
      TOKEN_REJECTED.store(true);
    } else if (answer.ok()) {
      TOKEN_REJECTED.store(false);
    }
  }
  return answer;
}

HttpCall observer_post(const Credentials& as, std::string path, std::string body) {
  HttpCall c;
  c.method = "POST";
  c.server = as.server;
  c.path = std::move(path);
  c.token = as.token;
  c.body = std::move(body);
  return c;
}

Result<std::string> answered_body(Result<HttpAnswer> answer) {
  if (!answer) return fail(no_answer_text(answer.error()));
  if (!answer->ok()) return fail(error_text(*answer));
  if (answer->body_error) return fail(unexpected_answer_text(*answer->body_error));
  return std::move(answer->body);
}

std::string no_answer_text(std::string_view description) {
  return qv::format("Could not reach Quorvane: {}", description);
}

std::string unexpected_answer_text(std::string_view description) {
  return qv::format("Unexpected answer from Quorvane: {}", description);
}

std::string error_text(const HttpAnswer& answer) {
  if (!answer.body_error) {
    if (auto e = parse_api_error(answer.body); e && e->error) return *e->error;
  }
  return qv::format("Quorvane answered {}.", status_text(answer.status));
}

std::optional<uint64_t> retry_after(const HttpAnswer& answer) {
  auto raw = answer.header("Retry-After");
  if (!raw) return std::nullopt;
  std::string_view v = *raw;
  for (char ch : v) {
    auto u = static_cast<unsigned char>(ch);
    if (u != '\t' && (u < 32 || u > 126)) return std::nullopt;
  }
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  uint64_t secs = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), secs);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return secs;
}

Refusal read_refusal(const HttpAnswer& answer) {
  Refusal r;
  r.retry_after = retry_after(answer);
  if (!answer.body_error) {
    if (auto b = parse_refusal_body(answer.body)) r.body = std::move(*b);
  }
  return r;
}

ClaimTarget claim_target_of(std::string_view kind, std::string_view target) {
  return ClaimTarget{kind == "task", std::string(target)};
}

nlohmann::json claim_body(std::string_view action, uint32_t minutes, const ClaimTarget& target) {
  nlohmann::json body = nlohmann::json::object();
  body["action"] = action;
  body["minutes"] = minutes;
  body[target.is_task ? "taskId" : "label"] = target.text;
  return body;
}

nlohmann::json end_all_body(bool observer_only) {
  nlohmann::json body = nlohmann::json::object();
  body["action"] = "end_all";
  if (observer_only) body["scope"] = "observer";
  return body;
}

nlohmann::json presence_body(std::string_view text, const std::vector<std::string>& live_task_ids,
                             const std::vector<std::string>& live_labels) {
  nlohmann::json body = nlohmann::json::object();
  body["text"] = text;
  body["liveTaskIds"] = live_task_ids;
  body["liveLabels"] = live_labels;
  return body;
}

namespace {

// The claim and presence calls: success is a 2xx answer, whose body is not read.
Status post_unread(const Http& http, HttpCall c) {
  c.body_on_success = false;
  auto a = send(http, c);
  if (!a) return fail(no_answer_text(a.error()));
  if (!a->ok()) return fail(error_text(*a));
  return {};
}

}  // namespace

Status post_claim(const Http& http, const Credentials& as, std::string_view action, uint32_t minutes,
                  const ClaimTarget& target, std::optional<Deadline> deadline) {
  HttpCall c = observer_post(as, "/api/observer/claim", request_body(claim_body(action, minutes, target)));
  c.deadline = deadline;
  return post_unread(http, std::move(c));
}

Result<uint32_t> post_end_all(const Http& http, const Credentials& as, bool observer_only) {
  auto a = send(http, observer_post(as, "/api/observer/claim", request_body(end_all_body(observer_only))));
  if (!a) return fail(no_answer_text(a.error()));
  if (!a->ok()) return fail(error_text(*a));
  if (a->body_error) return 0u;
  auto ended = parse_ended(a->body);
  return ended ? ended->ended : 0u;
}

Result<ObserverContext> fetch_context(const Http& http, const Credentials& as, bool moves_token_flag) {
  HttpCall c;
  c.server = as.server;
  c.path = "/api/observer/context";
  c.token = as.token;
  c.moves_token_flag = moves_token_flag;
  c.max_answer_bytes = CONTEXT_ANSWER_LIMIT_BYTES;
  auto body = answered_body(send(http, c));
  if (!body) return fail(body.error());
  auto ctx = parse_observer_context(*body);
  if (!ctx) return fail(unexpected_answer_text("error decoding response body"));
  return std::move(*ctx);
}

Status post_presence(const Http& http, const Credentials& as, std::string_view text,
                     const std::vector<std::string>& live_task_ids, const std::vector<std::string>& live_labels,
                     std::optional<Deadline> deadline) {
  HttpCall c = observer_post(as, "/api/observer/presence",
                             request_body(presence_body(text, live_task_ids, live_labels)));
  c.deadline = deadline;
  return post_unread(http, std::move(c));
}

}  // namespace qv
