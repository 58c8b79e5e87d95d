#include "platform/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>

#include "base/text_format.h"

namespace qv {

namespace {

std::once_flag g_curl_once;

// libcurl's global set-up, once per process, before the first handle.
void init_curl() {
  std::call_once(g_curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

List header_list(const std::vector<std::string>& headers) {
  curl_slist* raw = nullptr;
  for (const auto& h : headers) raw = curl_slist_append(raw, h.c_str());
  return List(raw);
}

void trust(CURL* c, const HttpOptions& options) {
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
}

std::string description(CURLcode code, const char* errbuf) {
  return errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// "1 MiB" for sizes of whole MiB, else the bytes ("1000 bytes").
std::string size_text(uint64_t bytes) {
  constexpr uint64_t MIB = 1u << 20;
  if (bytes && bytes % MIB == 0) return qv::format("{} MiB", bytes / MIB);
  return qv::format("{} bytes", bytes);
}

// --- a request answered whole ---

struct Transfer {
  bool body_on_success = true;
  uint64_t max_body_bytes = 0;
  bool too_large = false;
  HttpResponse answer;
  long current_status = 0;
  bool headers_done = false;   // the final answer's header block has ended
  bool stopped_early = false;  // we ended the transfer before its body on purpose
};

long status_of_line(std::string_view line) {
  // "HTTP/1.1 200 OK" or "HTTP/2 204"
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return 0;
  long code = 0;
  std::string_view rest = line.substr(sp + 1);
  std::from_chars(rest.data(), rest.data() + std::min<size_t>(rest.size(), 3), code);
  return code;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * count;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    // A new answer begins (an interim 1xx or the final one): keep only its headers.
    t->answer.headers.clear();
    t->current_status = status_of_line(line);
    return len;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) {
    if (t->current_status >= 200) {
      t->headers_done = true;
      bool success = t->current_status <= 299;
      if (success && !t->body_on_success) {
        t->stopped_early = true;
        return 0;  // ends the transfer: the body is not wanted
      }
      // A body announced beyond the bound is not waited for.
      uint64_t announced = 0;
      if (auto length = t->answer.header("Content-Length"); length && t->max_body_bytes) {
        auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), announced);
        if (ec == std::errc() && announced > t->max_body_bytes) {
          t->too_large = true;
          return 0;
        }
      }
    }
    return len;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  t->answer.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return len;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->max_body_bytes && n > t->max_body_bytes - std::min<uint64_t>(t->answer.body.size(), t->max_body_bytes)) {
    t->too_large = true;
    return 0;  // ends the transfer
  }
  t->answer.body.append(data, n);
  return n;
}

// --- a streamed GET ---

struct Stream {
  const HttpStreamGet* get = nullptr;
  CURL* curl = nullptr;
  bool started = false;
  uint64_t received = 0;
  std::optional<HttpStreamFailure> failure;  // ours, which libcurl only sees as an abort
  HttpStreamStart start;

  void read_start() {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &start.status);
    char* type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    start.content_type = type ? type : "";
    curl_off_t len = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
    start.length = len > 0 ? static_cast<uint64_t>(len) : 0;
  }

  bool begin() {
    started = true;
    read_start();
    if (get->on_start) {
      if (auto s = get->on_start(start); !s) {
        failure = HttpStreamFailure{HttpStreamFailure::Kind::refused, s.error()};
        return false;
      }
    }
    return true;
  }

  size_t piece(const char* data, size_t n) {
    if (!started && !begin()) return 0;
    if (n == 0) return 0;
    if (get->max_bytes && n > get->max_bytes - std::min(received, get->max_bytes)) {
      failure = HttpStreamFailure{HttpStreamFailure::Kind::too_large, ""};
      return 0;
    }
    received += n;
    if (get->on_piece) {
      if (auto s = get->on_piece(std::string_view(data, n)); !s) {
        failure = HttpStreamFailure{HttpStreamFailure::Kind::refused, s.error()};
        return 0;
      }
    }
    return n;
  }
};

size_t on_stream_body(char* data, size_t size, size_t count, void* user) {
  return static_cast<Stream*>(user)->piece(data, size * count);
}

// An address from an answer, fit to be shown: printable ASCII only, cut short.
std::string printable(std::string_view url) {
  constexpr size_t MAX = 200;
  std::string out;
  for (char ch : url.substr(0, MAX)) out += ch > 0x20 && ch < 0x7F ? ch : '?';
  if (url.size() > MAX) out += "...";
  return out;
}

}  // namespace

const char* redirect_protocols(std::string_view url) {
  constexpr std::string_view https = "https:";
  bool secure = url.size() >= https.size() && std::equal(https.begin(), https.end(), url.begin(), [](char a, char b) {
                  return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
                });
  return secure ? "https" : "http,https";
}

Http::Http(HttpOptions options) : options_(std::move(options)) {}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (ascii_iequal(n, name)) return v;
  return std::nullopt;
}

Result<HttpResponse> Http::send(const HttpRequest& request) const {
  init_curl();
  Easy easy(curl_easy_init());
  if (!easy) return fail("the HTTP client could not be created");
  CURL* c = easy.get();

  char errbuf[CURL_ERROR_SIZE] = {0};
  Transfer t;
  t.body_on_success = request.body_on_success;
  t.max_body_bytes = request.max_body_bytes;
  List list = header_list(request.headers);

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  long timeout_ms = options_.call_timeout_ms;
  if (request.timeout_ms > 0) timeout_ms = std::min(timeout_ms, request.timeout_ms);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // time-outs from worker threads
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  trust(c, options_);
  if (request.post) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    const std::string& body = request.body ? *request.body : std::string();
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body ? request.body->data() : "");
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }

  CURLcode code = curl_easy_perform(c);
  std::string text = description(code, errbuf);
  if (code != CURLE_OK && !t.headers_done) return fail(text);

  HttpResponse answer = std::move(t.answer);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  answer.status = status ? status : t.current_status;
  if (t.stopped_early) {
    answer.body.clear();
    answer.body_error = "the body was not read";
  } else if (t.too_large) {
    answer.body.clear();
    answer.body_error = qv::format("the answer is larger than {}", size_text(request.max_body_bytes));
  } else if (code != CURLE_OK) {
    answer.body_error = text;
  }
  return answer;
}

std::expected<HttpStreamStart, HttpStreamFailure> Http::stream_get(const HttpStreamGet& get) const {
  using Kind = HttpStreamFailure::Kind;
  init_curl();
  Easy easy(curl_easy_init());
  if (!easy) return std::unexpected(HttpStreamFailure{Kind::transport, "the HTTP client could not be created"});
  CURL* c = easy.get();

  Stream st;
  st.get = &get;
  st.curl = c;
  char errbuf[CURL_ERROR_SIZE] = {0};
  List list = header_list(get.headers);

  curl_easy_setopt(c, CURLOPT_URL, get.url.c_str());
  if (!get.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, get.user_agent.c_str());
  if (list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols(get.url));
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, get.max_redirects);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (get.connect_timeout_ms) curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, get.connect_timeout_ms);
  if (get.timeout_ms) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, get.timeout_ms);
  if (get.slow_bytes_per_sec && get.slow_secs) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, get.slow_bytes_per_sec);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, get.slow_secs);
  }
  if (get.max_bytes) curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(get.max_bytes));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_stream_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &st);
  trust(c, options_);

  auto began = std::chrono::steady_clock::now();
  CURLcode code = curl_easy_perform(c);
  // The whole-transfer limit, not the speed or connect limit, ended it: the
  // time is up (libcurl ends it up to a millisecond early).
  using std::chrono::milliseconds;
  if (code == CURLE_OPERATION_TIMEDOUT && get.timeout_ms &&
      std::chrono::steady_clock::now() - began + milliseconds(100) >= milliseconds(get.timeout_ms))
    return std::unexpected(HttpStreamFailure{Kind::timed_out, description(code, errbuf)});
  if (!st.started && !st.failure) {
    // A redirect that was not followed is no answer of the server's: the
    // status read below would be the redirect's own.
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    bool redirected = status >= 300 && status <= 399;
    if (code == CURLE_UNSUPPORTED_PROTOCOL && redirected) {
      char* to = nullptr;
      curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &to);
      return std::unexpected(
          HttpStreamFailure{Kind::redirect_refused, qv::format("the redirect to {} was refused", printable(to ? to : ""))});
    }
    if (code == CURLE_TOO_MANY_REDIRECTS) return std::unexpected(HttpStreamFailure{Kind::transport, description(code, errbuf)});
  }
  if (!st.started && !st.failure) {
    // No piece came: an empty body, or an answer that broke before its body.
    // Its start is judged when it was complete or was not a 2xx one.
    st.read_start();
    bool answered_otherwise = st.start.status && (st.start.status < 200 || st.start.status > 299);
    if (code == CURLE_OK || answered_otherwise) st.begin();
  }
  if (st.failure) return std::unexpected(std::move(*st.failure));
  if (code == CURLE_FILESIZE_EXCEEDED) return std::unexpected(HttpStreamFailure{Kind::too_large, ""});
  if (code == CURLE_PARTIAL_FILE) return std::unexpected(HttpStreamFailure{Kind::cut_short, description(code, errbuf)});
  if (code != CURLE_OK) return std::unexpected(HttpStreamFailure{Kind::transport, description(code, errbuf)});
  return st.start;
}

}  // namespace qv
