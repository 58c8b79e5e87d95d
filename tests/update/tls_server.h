// An https server on 127.0.0.1 for the updater's tests: a throwaway
// self-signed certificate made by openssl, which the HTTP client it offers
// (http()) trusts; each path answers a redirect or a body that the test gives.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/http.h"

namespace qv::test {

class TlsServer {
 public:
  explicit TlsServer(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
    std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                      "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                      key + "' -out '" + cert + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    EXPECT_TRUE(server_->is_valid());
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard g(mu_);
      if (auto r = redirects_.find(req.path); r != redirects_.end()) {
        res.status = 302;
        res.set_header("Location", r->second);
      } else if (auto b = bodies_.find(req.path); b != bodies_.end()) {
        res.set_content(b->second.first, b->second.second.c_str());
      } else {
        res.status = 404;
      }
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    EXPECT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    http_.emplace(HttpOptions{.ca_file = cert});
  }
  ~TlsServer() {
    server_->stop();
    thread_.join();
  }
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // A client that trusts this server's certificate instead of the system's.
  const Http& http() const { return *http_; }
  void redirect(const std::string& path, const std::string& to) {
    std::lock_guard g(mu_);
    redirects_[path] = to;
  }
  void serve(const std::string& path, std::string body, std::string content_type) {
    std::lock_guard g(mu_);
    bodies_[path] = {std::move(body), std::move(content_type)};
  }

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
  std::optional<Http> http_;
  std::mutex mu_;
  std::map<std::string, std::string> redirects_;
  std::map<std::string, std::pair<std::string, std::string>> bodies_;
};

}  // namespace qv::test
