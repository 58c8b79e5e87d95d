#include "platform/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>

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

std::string description(CURLcode code, const char* errbuf) {
  return errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// --- a request answered whole ---

struct Transfer {
  bool body_on_success = true;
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
  t->answer.body.append(data, size * count);
  return size * count;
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

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (ascii_iequal(n, name)) return v;
  return std::nullopt;
}

Result<HttpResponse> http_send(const HttpRequest& request) {
  init_curl();
  Easy easy(curl_easy_init());
  if (!easy) return fail("the HTTP client could not be created");
  CURL* c = easy.get();

  char errbuf[CURL_ERROR_SIZE] = {0};
  Transfer t;
  t.body_on_success = request.body_on_success;
  List list = header_list(request.headers);

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // time-outs from worker threads
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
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
  } else if (code != CURLE_OK) {
    answer.body_error = text;
  }
  return answer;
}

std::expected<HttpStreamStart, HttpStreamFailure> http_stream_get(const HttpStreamGet& get) {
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
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, get.redirect_protocols.c_str());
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

  CURLcode code = curl_easy_perform(c);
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
