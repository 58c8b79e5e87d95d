#include "support/standin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/http_status.h"

namespace qv::test {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Scripted json_answer(int status, const nlohmann::json& body) { return Scripted{status, body.dump()}; }

std::string claim_key(const nlohmann::json& body) {
  if (body.contains("taskId") && body["taskId"].is_string()) return "task:" + body["taskId"].get<std::string>();
  if (body.contains("label") && body["label"].is_string()) return "label:" + body["label"].get<std::string>();
  return "";
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::header_names() const {
  std::vector<std::string> out;
  for (const auto& h : headers) out.push_back(h.first);
  return out;
}

struct StandIn::Impl {
  mutable std::mutex mu;
  mutable std::condition_variable cv;  // new requests; stop
  bool stopping = false;

  int listen_fd = -1;
  int wake[2] = {-1, -1};
  uint16_t port = 0;
  std::thread acceptor;
  std::map<uint64_t, std::thread> workers;
  std::vector<uint64_t> finished;  // workers that ended, still to be joined
  uint64_t next_worker = 0;
  std::set<int> open_fds;

  nlohmann::json ws = nlohmann::json::object();
  std::set<std::string> claims;
  std::set<std::string> shared_places;
  uint64_t next_task = 1;
  std::map<std::string, std::deque<Scripted>, std::less<>> next_answers;
  std::map<std::string, Scripted, std::less<>> always_answers;
  std::map<std::string, StandIn::Answerer, std::less<>> answerers;
  std::vector<RecordedRequest> recorded;
  std::function<void(const RecordedRequest&, int)> log;

  void accept_loop() {
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::vector<std::thread> done;
      {
        std::lock_guard g(mu);
        if (stopping) {
          ::close(fd);
          return;
        }
        for (uint64_t id : finished) {
          done.push_back(std::move(workers[id]));
          workers.erase(id);
        }
        finished.clear();
        open_fds.insert(fd);
        uint64_t id = next_worker++;
        workers.emplace(id, std::thread([this, fd, id] { serve(fd, id); }));
      }
      for (auto& t : done) t.join();
    }
  }

  // Waits for d, or forever when d is none; false when the stand-in stops first.
  bool pause(std::optional<std::chrono::milliseconds> d) {
    std::unique_lock g(mu);
    if (d) return !cv.wait_for(g, *d, [this] { return stopping; });
    cv.wait(g, [this] { return stopping; });
    return false;
  }

  void serve(int fd, uint64_t id) {
    handle(fd);
    std::lock_guard g(mu);
    open_fds.erase(fd);
    ::close(fd);
    finished.push_back(id);
  }

  void handle(int fd) {
    std::string buf;
    char chunk[16384];
    size_t head_end = std::string::npos;
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0 || buf.size() > (1u << 20)) return;
      buf.append(chunk, static_cast<size_t>(n));
    }
    RecordedRequest r;
    std::string_view head(buf.data(), head_end);
    size_t line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    size_t sp1 = request_line.find(' ');
    size_t sp2 = request_line.find(' ', sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return;
    r.method = request_line.substr(0, sp1);
    r.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    r.path = r.target.substr(0, r.target.find('?'));
    size_t content_length = 0;
    bool expect_continue = false;
    for (size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2; pos < head.size();) {
      size_t e = head.find("\r\n", pos);
      if (e == std::string_view::npos) e = head.size();
      std::string_view line = head.substr(pos, e - pos);
      pos = e + 2;
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
      if (iequals(line.substr(0, colon), "Content-Length")) content_length = std::strtoull(std::string(value).c_str(), nullptr, 10);
      if (iequals(line.substr(0, colon), "Expect") && iequals(value, "100-continue")) expect_continue = true;
    }
    if (expect_continue) write_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    r.body = buf.substr(head_end + 4);
    while (r.body.size() < content_length) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      r.body.append(chunk, static_cast<size_t>(n));
    }
    r.body.resize(std::min(r.body.size(), content_length));
    r.at = std::chrono::steady_clock::now();

    Scripted a;
    std::function<void(const RecordedRequest&, int)> logger;
    StandIn::Answerer answerer;
    {
      std::lock_guard g(mu);
      recorded.push_back(r);
      if (auto it = answerers.find(r.path); it != answerers.end()) answerer = it->second;
      logger = log;
    }
    cv.notify_all();
    std::optional<Scripted> given;
    if (answerer) given = answerer(r);
    if (given) {
      a = std::move(*given);
    } else {
      std::lock_guard g(mu);
      a = answer(r);
    }

    if (a.hang) {
      pause(std::nullopt);
      return;
    }
    if (a.delay.count() > 0 && !pause(a.delay)) return;

    std::string_view phrase = reason_phrase(a.status);
    std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + std::string(phrase.empty() ? "Unknown" : phrase) + "\r\n";
    for (const auto& [n, v] : a.headers) out += n + ": " + v + "\r\n";
    if (!a.no_length) out += "Content-Length: " + std::to_string(a.content_length.value_or(a.body.size())) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (a.hang_after_headers) {
      write_all(fd, out);
      pause(std::nullopt);
      return;
    }
    bool sending = write_all(fd, out);
    std::string_view body = a.body;
    for (size_t piece = a.trickle_bytes ? a.trickle_bytes : body.size(); sending && !body.empty();) {
      size_t n = std::min(piece, body.size());
      sending = write_all(fd, body.substr(0, n));
      body.remove_prefix(n);
      if (a.trickle_bytes && !body.empty() && !pause(a.trickle_pause)) return;
    }
    ::shutdown(fd, SHUT_WR);
    // Let the client read everything before the socket closes.
    while (::recv(fd, chunk, sizeof chunk, 0) > 0) {
    }
    if (logger) logger(r, a.status);
  }

  // The answer to r (the caller holds mu).
  Scripted answer(const RecordedRequest& r) {
    if (auto it = next_answers.find(r.path); it != next_answers.end() && !it->second.empty()) {
      Scripted s = std::move(it->second.front());
      it->second.pop_front();
      return s;
    }
    if (auto it = always_answers.find(r.path); it != always_answers.end()) return it->second;

    bool observer = r.path.starts_with("/api/observer/");
    if (observer) {
      auto auth = r.header("Authorization");
      bool known = auth && auth->starts_with("Bearer ");
      if (known && ws.contains("token") && ws["token"].is_string())
        known = *auth == "Bearer " + ws["token"].get<std::string>();
      if (!known) return json_answer(401, {{"error", "This device token is not known."}});
    }
    nlohmann::json body = nlohmann::json::parse(r.body, nullptr, false);
    if (!body.is_object()) body = nlohmann::json::object();
    auto text = [&](const char* key) {
      return body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string();
    };
    auto need = [&](const char* method) { return r.method == method; };

    if (r.path == "/api/desktop/versions" && need("GET")) {
      if (ws.contains("versions")) return json_answer(200, ws["versions"]);
      return json_answer(200, {{"desktop", "1.4.11"}, {"extension", "1.0.0"},
                               {"extensionUrl", "http://127.0.0.1:" + std::to_string(port) + "/extension"}});
    }
    if (r.path == "/api/observer/context" && need("GET")) {
      if (ws.contains("context")) return json_answer(200, ws["context"]);
      return json_answer(200, {{"spaces", nlohmann::json::array()}, {"tasks", nlohmann::json::array()}});
    }
    if (!need("POST")) return json_answer(r.path.starts_with("/api/") ? 405 : 404, {{"error", "Not found."}});

    if (r.path == "/api/observer/claim") {
      std::string action = text("action");
      if (action == "start" || action == "end") {
        std::string key = claim_key(body);
        if (key.empty()) return json_answer(400, {{"error", "Say which task or label."}});
        if (action == "start") claims.insert(key);
        else claims.erase(key);
        return json_answer(200, {{"ok", true}});
      }
      if (action == "end_all") {
        auto ended = claims.size();
        claims.clear();
        return json_answer(200, {{"ended", ended}});
      }
      return json_answer(400, {{"error", "Unknown action."}});
    }
    if (r.path == "/api/observer/task") {
      std::string name = text("name");
      if (name.empty()) return json_answer(400, {{"error", "A task needs a name."}});
      uint64_t n = next_task++;
      nlohmann::json task = {{"id", "task-" + std::to_string(n)}, {"ref", "T-" + std::to_string(n)},
                             {"name", name}, {"spaceId", text("spaceId")}};
      if (!ws.contains("context")) ws["context"] = {{"spaces", nlohmann::json::array()}, {"tasks", nlohmann::json::array()}};
      ws["context"]["tasks"].push_back(task);
      return json_answer(200, {{"id", task["id"]}, {"ref", task["ref"]}});
    }
    if (r.path == "/api/observer/daylog") {
      size_t saved = body.contains("entries") && body["entries"].is_array() ? body["entries"].size() : 0;
      return json_answer(200, {{"saved", saved}});
    }
    if (r.path == "/api/observer/classify") {
      const char* key = body.contains("tasks") ? "classifyTask" : "classify";
      return json_answer(200, ws.contains(key) ? ws[key] : nlohmann::json::object());
    }
    if (r.path == "/api/observer/place") {
      bool already = !shared_places.insert(text("spaceId") + "|" + text("place")).second;
      return json_answer(200, {{"already", already}});
    }
    if (r.path == "/api/observer/presence") return json_answer(200, {{"ok", true}});
    return json_answer(404, {{"error", "Not found."}});
  }
};

StandIn::StandIn(std::string_view workspace_json, uint16_t port) : impl_(std::make_unique<Impl>()) {
  set_workspace(workspace_json);
  Impl& m = *impl_;
  m.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(m.listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(m.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m.listen_fd, 64) != 0) {
    std::perror("stand-in: cannot listen");
    std::abort();
  }
  socklen_t len = sizeof addr;
  ::getsockname(m.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  m.port = ntohs(addr.sin_port);
  if (::pipe2(m.wake, O_CLOEXEC) != 0) std::abort();
  m.acceptor = std::thread([&m] { m.accept_loop(); });
}

StandIn::~StandIn() { stop(); }

void StandIn::stop() {
  Impl& m = *impl_;
  {
    std::lock_guard g(m.mu);
    if (m.stopping) return;
    m.stopping = true;
    for (int fd : m.open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  m.cv.notify_all();
  (void)!::write(m.wake[1], "x", 1);
  m.acceptor.join();
  std::map<uint64_t, std::thread> workers;
  {
    std::lock_guard g(m.mu);
    workers.swap(m.workers);
  }
  for (auto& [id, t] : workers) t.join();
  ::close(m.listen_fd);
  ::close(m.wake[0]);
  ::close(m.wake[1]);
}

uint16_t StandIn::port() const { return impl_->port; }
std::string StandIn::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void StandIn::answer_next(const std::string& path, Scripted s) {
  std::lock_guard g(impl_->mu);
  impl_->next_answers[path].push_back(std::move(s));
}

void StandIn::answer_always(const std::string& path, Scripted s) {
  std::lock_guard g(impl_->mu);
  impl_->always_answers[path] = std::move(s);
}

void StandIn::clear_answers() {
  std::lock_guard g(impl_->mu);
  impl_->next_answers.clear();
  impl_->always_answers.clear();
  impl_->answerers.clear();
}

void StandIn::answer_with(const std::string& path, Answerer answer) {
  std::lock_guard g(impl_->mu);
  impl_->answerers[path] = std::move(answer);
}

std::vector<RecordedRequest> StandIn::requests() const {
  std::lock_guard g(impl_->mu);
  return impl_->recorded;
}

std::vector<RecordedRequest> StandIn::requests_to(std::string_view path) const {
  std::lock_guard g(impl_->mu);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->recorded)
    if (r.path == path) out.push_back(r);
  return out;
}

void StandIn::clear_requests() {
  std::lock_guard g(impl_->mu);
  impl_->recorded.clear();
}

bool StandIn::wait_for_requests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock g(impl_->mu);
  return impl_->cv.wait_for(g, timeout, [&] { return impl_->recorded.size() >= count; });
}

std::vector<std::string> StandIn::open_claims() const {
  std::lock_guard g(impl_->mu);
  return {impl_->claims.begin(), impl_->claims.end()};
}

void StandIn::set_open_claims(std::vector<std::string> claims) {
  std::lock_guard g(impl_->mu);
  impl_->claims = {claims.begin(), claims.end()};
}

nlohmann::json StandIn::workspace() const {
  std::lock_guard g(impl_->mu);
  return impl_->ws;
}

void StandIn::set_workspace(std::string_view workspace_json) {
  nlohmann::json ws = nlohmann::json::parse(workspace_json, nullptr, false);
  if (!ws.is_object()) {
    std::fprintf(stderr, "stand-in: the workspace is not a JSON object\n");
    std::abort();
  }
  std::lock_guard g(impl_->mu);
  impl_->ws = std::move(ws);
}

void StandIn::on_request(std::function<void(const RecordedRequest&, int)> log) {
  std::lock_guard g(impl_->mu);
  impl_->log = std::move(log);
}

}  // namespace qv::test
