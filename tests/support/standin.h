// A stand-in of the server's observer API: a real HTTP server on 127.0.0.1
// that answers every endpoint from a workspace given as JSON, records every
// request byte for byte, and can be told to answer anything (any status, any
// raw body and headers) or to be slow or silent.
//
// Workspace keys, all optional: "token" (the only bearer token accepted; any
// token when absent), "context" (the context answer), "versions", "classify"
// (the client question's answer), "classifyTask" (the task question's answer).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::test {

struct RecordedRequest {
  std::string method;
  std::string target;  // as on the request line
  std::string path;    // the target without its query
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as received
  std::string body;                                           // raw bytes
  std::chrono::steady_clock::time_point at;                   // when it was read whole

  // The first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> header_names() const;
};

// An answer given instead of the workspace's own.
struct Scripted {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // written as given, bytes unchecked
  std::chrono::milliseconds delay{0};    // wait this long before answering
  bool hang = false;                     // never answer (until the stand-in stops)
  bool hang_after_headers = false;       // send status and headers, then nothing
  std::optional<size_t> content_length;  // announce this length instead of the body's
  bool no_length = false;                // announce none: the body ends with the connection
  // Send the body in pieces of trickle_bytes with trickle_pause after each
  // (0: the body at once).
  size_t trickle_bytes = 0;
  std::chrono::milliseconds trickle_pause{0};
};

class StandIn {
 public:
  // Listens on 127.0.0.1:port (0: any free port). Aborts when it cannot.
  explicit StandIn(std::string_view workspace_json = "{}", uint16_t port = 0);
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  uint16_t port() const;
  std::string url() const;  // "http://127.0.0.1:PORT"

  // The next request to path gets s (one-shot answers queue up per path).
  void answer_next(const std::string& path, Scripted s);
  // Every request to path gets s until clear_answers().
  void answer_always(const std::string& path, Scripted s);
  void clear_answers();
  // Requests to path are answered by answer, called on the request's own
  // thread without the stand-in's lock (it may block); none falls back to the
  // answers above. Stays until clear_answers().
  using Answerer = std::function<std::optional<Scripted>(const RecordedRequest&)>;
  void answer_with(const std::string& path, Answerer answer);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  void clear_requests();
  // Waits until at least count requests have been recorded.
  bool wait_for_requests(size_t count, std::chrono::milliseconds timeout) const;

  // The claims open on the stand-in: "task:{id}" or "label:{text}", sorted.
  std::vector<std::string> open_claims() const;
  void set_open_claims(std::vector<std::string> claims);
  nlohmann::json workspace() const;
  void set_workspace(std::string_view workspace_json);

  // Called after each answer (for the program's request log).
  void on_request(std::function<void(const RecordedRequest&, int status)> log);

  // Stops listening, releases every hanging answer and joins every thread.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::test
