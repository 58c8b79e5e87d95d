// HTTP, with libcurl set up in this one place: a request answered whole (the
// server client), and a streamed GET with its limits, for the downloads (the
// updater's feed and package, the viewer's model files). One Http object,
// configured when it is made, is handed to whatever calls out (App carries
// the program's); tests make their own. The texts that name a status come
// from http_status.h.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace qv {

struct HttpRequest {
  bool post = false;  // else GET
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;   // sent with a POST
  std::string user_agent;
  // The whole call, when that is shorter than the Http's call_timeout_ms; 0:
  // call_timeout_ms.
  long timeout_ms = 0;
  // False: the transfer ends once a 2xx answer's headers are in, and the body
  // reads as not read.
  bool body_on_success = true;
  // A longer body ends the transfer and reads as not read; 0: no bound.
  uint64_t max_body_bytes = 0;
};

struct HttpResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // of the final answer, in order
  std::string body;
  // Set when the answer came but its body did not arrive whole.
  std::optional<std::string> body_error;
  bool ok() const { return status >= 200 && status <= 299; }
  // The first header of that name (ASCII case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

// What a streamed answer says before its body.
struct HttpStreamStart {
  long status = 0;
  uint64_t length = 0;  // the announced length; 0 when unknown
  std::string content_type;
};

struct HttpStreamGet {
  std::string url;
  std::vector<std::string> headers;
  std::string user_agent;  // none when empty
  // Redirects are followed up to this many times, from http to https but
  // never from https down to http (see redirect_protocols).
  long max_redirects = 5;
  long connect_timeout_ms = 0;  // 0: libcurl's own
  long timeout_ms = 0;          // the whole transfer; 0: none
  // A transfer that stays below slow_bytes_per_sec for slow_secs ends.
  long slow_bytes_per_sec = 0;
  long slow_secs = 0;
  uint64_t max_bytes = 0;  // 0: no bound
  // Called once before the first piece, or at the end when the body is empty
  // (or the answer was not a 2xx one and failed); an error ends the transfer.
  std::function<Status(const HttpStreamStart&)> on_start;
  std::function<Status(std::string_view piece)> on_piece;
};

struct HttpStreamFailure {
  enum class Kind {
    refused,    // on_start or on_piece said no; text is theirs
    too_large,  // more than max_bytes came or were announced
    cut_short,  // the body ended before its announced length
    redirect_refused,  // a redirect to a scheme that is refused; text says where
    timed_out,  // the whole transfer took longer than timeout_ms; text is libcurl's
    transport,  // no answer, or the transfer broke; text is libcurl's
  };
  Kind kind;
  std::string text;
};

struct HttpOptions {
  // The certificates that https answers are checked against; empty: the
  // system's.
  std::string ca_file;
  // The longest a request answered whole may take: every call to the server.
  long call_timeout_ms = 30'000;
};

class Http {
 public:
  explicit Http(HttpOptions options = {});

  // Fails only when no answer came (the text is libcurl's description).
  Result<HttpResponse> send(const HttpRequest& request) const;
  // The start of a body that went to on_piece whole.
  std::expected<HttpStreamStart, HttpStreamFailure> stream_get(const HttpStreamGet& get) const;

 private:
  HttpOptions options_;
};

// The schemes a download from url may be redirected to: from http up to
// https, never from https down to http ("https" or "http,https").
const char* redirect_protocols(std::string_view url);

}  // namespace qv
