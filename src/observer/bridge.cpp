#include "observer/bridge.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

#include "core/app_state.h"
#include "core/clock.h"
#include "core/unicode.h"
#include "observer/engine.h"
#include "core/text_format.h"

namespace qv {

namespace {

constexpr std::string_view CONTENT_TYPE = "text/plain; charset=UTF-8";

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

const char* reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    default: return "Error";
  }
}

std::string http_date(uint64_t unix) {
  std::time_t t = static_cast<std::time_t>(unix);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// A connection with one deadline for everything it reads and writes.
class Conn {
 public:
  Conn(int fd, int timeout_ms)
      : fd_(fd), deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms)) {}

  // Appends what arrives to buf; false on end, error or deadline.
  bool read_some(std::string& buf, size_t max) {
    if (!wait(POLLIN)) return false;
    char tmp[8192];
    ssize_t n = recv(fd_, tmp, std::min(max, sizeof tmp), MSG_DONTWAIT);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
    return true;
  }

  bool write_all(std::string_view data) {
    while (!data.empty()) {
      if (!wait(POLLOUT)) return false;
      ssize_t n = send(fd_, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Lets the peer read the whole answer before the socket goes: unread input
  // at close would reset the connection and could destroy the answer.
  void finish() {
    shutdown(fd_, SHUT_WR);
    auto until = std::min(deadline_, std::chrono::steady_clock::now() + std::chrono::milliseconds(500));
    char tmp[8192];
    size_t drained = 0;
    while (drained < (1u << 20)) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) break;
      ssize_t n = recv(fd_, tmp, sizeof tmp, MSG_DONTWAIT);
      if (n <= 0) break;
      drained += static_cast<size_t>(n);
    }
  }

 private:
  bool wait(short events) {
    for (;;) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now()).count());
      if (left <= 0) return false;
      pollfd p{fd_, events, 0};
      int r = poll(&p, 1, left);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      if (p.revents & (events | POLLHUP | POLLERR)) return true;
    }
  }

  int fd_;
  std::chrono::steady_clock::time_point deadline_;
};

// Reads the body after the header section: rest holds what already arrived.
std::string read_request_body(Conn& conn, const BridgeRequest& req, std::string rest) {
  std::string body;
  auto te = req.header("transfer-encoding");
  if (te && trim_ows(*te).size() >= 7 && ascii_iequals(trim_ows(*te).substr(trim_ows(*te).size() - 7), "chunked")) {
    std::string& buf = rest;
    size_t pos = 0;
    for (;;) {
      size_t eol;
      while ((eol = buf.find("\r\n", pos)) == std::string::npos) {
        if (buf.size() - pos > 1024 || !conn.read_some(buf, 8192)) return body;
      }
      std::string_view line = std::string_view(buf).substr(pos, eol - pos);
      line = line.substr(0, line.find(';'));
      line = trim_ows(line);
      char* end = nullptr;
      std::string digits(line);
      unsigned long long size = std::strtoull(digits.c_str(), &end, 16);
      if (digits.empty() || *end != '\0') return body;
      pos = eol + 2;
      if (size == 0) return body;
      while (size > 0) {
        if (pos == buf.size()) {
          buf.erase(0, pos);
          pos = 0;
          if (!conn.read_some(buf, 8192)) return body;
        }
        size_t take = std::min<size_t>(size, buf.size() - pos);
        size_t room = REPORT_BODY_MAX_BYTES - body.size();
        body.append(buf, pos, std::min(take, room));
        pos += take;
        size -= take;
        if (body.size() >= REPORT_BODY_MAX_BYTES) return body;
      }
      while (buf.size() - pos < 2) {
        if (!conn.read_some(buf, 8192)) return body;
      }
      pos += 2;  // the chunk's line end
    }
  }
  auto cl = req.header("content-length");
  if (!cl) return body;
  std::string digits(trim_ows(*cl));
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return body;
  uint64_t length = digits.size() > 18 ? UINT64_MAX : std::stoull(digits);
  size_t want = static_cast<size_t>(std::min<uint64_t>(length, REPORT_BODY_MAX_BYTES));
  body = std::move(rest);
  while (body.size() < want) {
    if (!conn.read_some(body, want - body.size())) break;
  }
  if (body.size() > want) body.resize(want);
  return body;
}

}  // namespace

std::optional<std::string_view> BridgeRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return std::string_view(v);
  return std::nullopt;
}

std::optional<TabReport> recent_tab(const Clock& clock) {
  auto tab = LAST_TAB_REPORT.get();
  if (!tab) return std::nullopt;
  uint64_t now = clock.monotonic_millis();
  uint64_t age = now > tab->at_mono_ms ? (now - tab->at_mono_ms) / 1000 : 0;
  if (age > TAB_FRESH_SECS) return std::nullopt;
  return tab;
}

std::optional<uint64_t> tab_age(const Clock& clock) {
  auto tab = LAST_TAB_REPORT.get();
  if (!tab) return std::nullopt;
  uint64_t now = clock.monotonic_millis();
  return now > tab->at_mono_ms ? (now - tab->at_mono_ms) / 1000 : 0;
}

std::optional<std::pair<std::string, uint64_t>> extension_version(const Clock& clock) {
  auto version = EXTENSION_VERSION.get();
  if (!version) return std::nullopt;
  // The version is replaced by every accepted report, so the report's age is
  // the version's.
  return std::pair{std::move(*version), tab_age(clock).value_or(0)};
}

Bridge::Bridge(BridgeOptions options, const Clock& clock)
    : options_(std::move(options)), clock_(clock), protocol_(options_.key, clock) {}

Bridge::~Bridge() {
  if (listen_fd_ >= 0) close(listen_fd_);
  for (int fd : wake_)
    if (fd >= 0) close(fd);
}

Status Bridge::bind() {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return fail("socket failed");
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(options_.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_fd_, 16) != 0) {
    close(listen_fd_);
    listen_fd_ = -1;
    return fail("the bridge's port cannot be bound");
  }
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return fail("pipe failed");
  return {};
}

void Bridge::stop() {
  {
    std::lock_guard g(flight_mu_);
    stopping_ = true;
  }
  flight_cv_.notify_all();
  if (wake_[1] >= 0) (void)!write(wake_[1], "x", 1);
}

void Bridge::serve() {
  serve_loop();
  // Every connection ends by its own deadline; none may outlive the server.
  std::unique_lock l(flight_mu_);
  flight_cv_.wait(l, [this] { return in_flight_ == 0; });
}

void Bridge::serve_loop() {
  while (!stopping_) {
    {
      // A slot first: stalled or idle clients hold theirs only until their deadline.
      std::unique_lock l(flight_mu_);
      flight_cv_.wait(l, [this] { return in_flight_ < BRIDGE_CONNECTIONS_MAX || stopping_; });
    }
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int r = poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || stopping_) return;
    if (!(p[0].revents & POLLIN)) {
      if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
      continue;
    }
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN || errno == EMFILE || errno == ENFILE) {
        if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      return;
    }
    {
      std::lock_guard g(flight_mu_);
      ++in_flight_;
    }
    std::thread([this, fd] {
      serve_connection(fd);
      close(fd);
      std::lock_guard g(flight_mu_);
      --in_flight_;
      flight_cv_.notify_all();
    }).detach();
  }
}

std::optional<BridgeRequest> parse_request_head(std::string_view head) {
  BridgeRequest req;
  size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  size_t sp1 = line.find(' '), sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos || sp1 == 0 || sp2 == sp1 + 1)
    return std::nullopt;
  req.method = std::string(line.substr(0, sp1));
  req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  std::string_view version = line.substr(sp2 + 1);
  if (!(version == "HTTP/1.1" || version == "HTTP/1.0")) return std::nullopt;
  std::string_view fields = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
  while (!fields.empty()) {
    size_t e = fields.find("\r\n");
    std::string_view f = fields.substr(0, e);
    fields = e == std::string_view::npos ? std::string_view() : fields.substr(e + 2);
    size_t colon = f.find(':');
    // A field without a name, or a folded line, is not one this server reads.
    if (colon == std::string_view::npos || colon == 0 || f.front() == ' ' || f.front() == '\t' ||
        trim_ows(f.substr(0, colon)).size() != colon)
      return std::nullopt;
    req.headers.emplace_back(ascii_lower(f.substr(0, colon)), std::string(trim_ows(f.substr(colon + 1))));
  }
  return req;
}

void Bridge::serve_connection(int fd) {
  Conn conn(fd, options_.read_timeout_ms);
  std::string buf;
  // The head, blank line included, may take BRIDGE_HEAD_MAX_BYTES and not
  // one byte more, however the client's bytes arrive.
  size_t end = std::string::npos;
  bool too_long = false;
  for (;;) {
    end = buf.find("\r\n\r\n");
    if (end != std::string::npos) {
      too_long = end + 4 > BRIDGE_HEAD_MAX_BYTES;
      break;
    }
    if (buf.size() >= BRIDGE_HEAD_MAX_BYTES) {
      too_long = true;
      break;
    }
    // A client that sends nothing, or stops half-way, is dropped at the deadline.
    if (!conn.read_some(buf, 8192)) return;
  }
  auto send_answer = [&](const BridgeAnswer& a, bool head) {
    std::string out = format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\n", a.status, reason_phrase(a.status), CONTENT_TYPE);
    if (a.status != 204) out += format("Content-Length: {}\r\n", a.body.size());
    out += format("Date: {}\r\nConnection: close\r\n\r\n", http_date(clock_.unix_seconds()));
    if (!head) out += a.body;
    (void)conn.write_all(out);
    conn.finish();
  };
  std::optional<BridgeRequest> req;
  if (!too_long) req = parse_request_head(std::string_view(buf).substr(0, end));
  if (!req) {
    send_answer({400, "bad request"}, false);
    return;
  }
  std::string rest = buf.substr(end + 4);
  bool is_head = req->method == "HEAD";
  auto read_body = [&]() -> std::string {
    auto expect = req->header("expect");
    if (expect && ascii_iequals(*expect, "100-continue")) (void)conn.write_all("HTTP/1.1 100 Continue\r\n\r\n");
    return read_request_body(conn, *req, std::move(rest));
  };
  BridgeAnswer a;
  {
    // Connections are read side by side; their answers are given one at a time.
    std::lock_guard g(answer_mu_);
    a = answer(*req, read_body);
  }
  send_answer(a, is_head);
}

BridgeAnswer Bridge::answer(const BridgeRequest& req, const std::function<std::string()>& read_body) {
  return protocol_.answer(req, port_ ? port_ : options_.port, read_body);
}

void run_bridge(std::string key, const Clock& clock) {
  Bridge bridge(BridgeOptions{std::move(key)}, clock);
  if (!bridge.bind()) {
    BRIDGE_PORT_TAKEN = true;
    return;
  }
  bridge.serve();
}

void start_bridge_thread(std::string bridge_key, const Clock& clock) {
  std::thread(run_bridge, std::move(bridge_key), std::cref(clock)).detach();
}

}  // namespace qv
