#include "senses/bridge.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/app_state.h"
#include "base/clock.h"
#include "base/dates.h"
#include "base/unicode.h"
#include "base/text_format.h"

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
  static constexpr const char* WEEKDAYS[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};  // 1970-01-01 was a Thursday
  static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string day = day_text(unix);  // YYYY-MM-DD
  int month = std::stoi(day.substr(5, 2));
  return format("{}, {} {} {} {} GMT", WEEKDAYS[(unix / 86400) % 7], day.substr(8, 2), MONTHS[month - 1],
                day.substr(0, 4), time_of_day(unix));
}

// A connection with one deadline for everything it reads and writes.
class Conn {
 public:
  Conn(LoopbackConnection& c, int timeout_ms)
      : c_(c), deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms)) {}

  // Appends what arrives to buf; false on end, error or deadline.
  bool read_some(std::string& buf, size_t max) { return c_.read_some(buf, max, deadline_); }
  bool write_all(std::string_view data) { return c_.write_all(data, deadline_); }
  // Lets the peer read the whole answer before the socket goes, waiting at
  // most half a second for it.
  void finish() { c_.finish(std::min(deadline_, std::chrono::steady_clock::now() + std::chrono::milliseconds(500))); }

 private:
  LoopbackConnection& c_;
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

Bridge::~Bridge() = default;

Status Bridge::bind() {
  auto l = LoopbackListener::listen(options_.port);
  if (!l) return fail(l.error());
  listener_ = std::move(*l);
  port_ = listener_->port();
  if (stopping_) listener_->stop();
  return {};
}

void Bridge::stop() {
  {
    MutexLock g(flight_mu_);
    stopping_ = true;
  }
  flight_cv_.notify_all();
  if (listener_) listener_->stop();
}

void Bridge::serve() {
  if (!listener_) return;
  serve_loop();
  // Every connection ends by its own deadline; none may outlive the server,
  // nor may its thread, which still holds per-thread state of the libraries
  // it used until it has ended.
  std::vector<std::thread> workers;
  {
    MutexLock l(flight_mu_);
    flight_mu_.wait(flight_cv_, [this]() REQUIRES(flight_mu_) { return in_flight_ == 0; });
    workers.swap(workers_);
    done_.clear();
  }
  for (auto& t : workers) t.join();
}

void Bridge::join_done_workers() {
  std::vector<std::thread> ended;
  {
    MutexLock g(flight_mu_);
    for (auto id : done_) {
      auto it = std::find_if(workers_.begin(), workers_.end(), [id](const std::thread& t) { return t.get_id() == id; });
      if (it == workers_.end()) continue;
      ended.push_back(std::move(*it));
      workers_.erase(it);
    }
    done_.clear();
  }
  for (auto& t : ended) t.join();
}

void Bridge::serve_loop() {
  while (!stopping_) {
    {
      // A slot first: stalled or idle clients hold theirs only until their deadline.
      MutexLock l(flight_mu_);
      flight_mu_.wait(flight_cv_,
                      [this]() REQUIRES(flight_mu_) { return in_flight_ < BRIDGE_CONNECTIONS_MAX || stopping_; });
    }
    if (stopping_) return;
    std::unique_ptr<LoopbackConnection> conn = listener_->accept();
    if (!conn) return;
    join_done_workers();
    // Started under the lock, so a thread is in workers_ before it can say
    // it is done.
    MutexLock g(flight_mu_);
    ++in_flight_;
    workers_.emplace_back([this, conn = std::move(conn)]() mutable {
      serve_connection(*conn);
      conn.reset();
      MutexLock g(flight_mu_);
      --in_flight_;
      done_.push_back(std::this_thread::get_id());
      flight_cv_.notify_all();
    });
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

void Bridge::serve_connection(LoopbackConnection& connection) {
  Conn conn(connection, options_.read_timeout_ms);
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
  send_answer(answer(*req, read_body), is_head);
}

BridgeAnswer Bridge::answer(const BridgeRequest& req, const std::function<std::string()>& read_body) {
  MutexLock g(answer_mu_);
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
