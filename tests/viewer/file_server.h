// A loopback HTTP server for the viewer's download tests: serves byte strings
// by path, optionally in small chunks, without a length, cut off half way,
// stalled, a byte at a time or through a redirect to another path (as a
// model host sends its large files to its file store), and counts the
// requests it got.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace qv::test {

enum class Serve { whole, chunked_no_length, cut_half_way, stall_half_way, trickle, redirected };

class FileServer {
 public:
  struct File {
    std::string bytes;
    Serve how = Serve::whole;
    int status = 200;
  };

  FileServer() {
    svr_.Get(R"(/models/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::string name = req.matches[1];
      File f;
      {
        std::lock_guard g(mu_);
        ++requests_[name];
        auto it = files_.find(name);
        if (it == files_.end()) {
          res.status = 404;
          return;
        }
        if (it->second.how == Serve::redirected) {
          res.set_redirect("/store/" + name);
          return;
        }
        f = it->second;
      }
      res.status = f.status;
      if (f.bytes.empty()) {
        res.set_content("", "application/octet-stream");
        return;
      }
      auto bytes = std::make_shared<std::string>(std::move(f.bytes));
      const size_t CHUNK = 64 * 1024;
      switch (f.how) {
        case Serve::whole:
        case Serve::redirected:  // answered above
          res.set_content_provider(bytes->size(), "application/octet-stream",
                                   [bytes, CHUNK](size_t off, size_t len, httplib::DataSink& sink) {
                                     sink.write(bytes->data() + off, std::min(len, CHUNK));
                                     return true;
                                   });
          break;
        case Serve::chunked_no_length:
          res.set_chunked_content_provider("application/octet-stream",
                                           [bytes, CHUNK](size_t off, httplib::DataSink& sink) {
                                             if (off >= bytes->size()) {
                                               sink.done();
                                               return true;
                                             }
                                             sink.write(bytes->data() + off, std::min(bytes->size() - off, CHUNK));
                                             return true;
                                           });
          break;
        case Serve::trickle:
          // A byte at a time, never pausing long enough to look stalled.
          res.set_content_provider(bytes->size(), "application/octet-stream",
                                   [this, bytes](size_t off, size_t, httplib::DataSink& sink) {
                                     if (stopping_) return false;
                                     std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                     sink.write(bytes->data() + off, 1);
                                     return true;
                                   });
          break;
        case Serve::cut_half_way:
        case Serve::stall_half_way: {
          bool stall = f.how == Serve::stall_half_way;
          res.set_content_provider(bytes->size(), "application/octet-stream",
                                   [this, bytes, stall](size_t off, size_t, httplib::DataSink& sink) {
                                     // A stall sends a single byte first, so that the
                                     // client's measured speed falls at once.
                                     size_t half = stall ? 1 : bytes->size() / 2;
                                     if (off < half) {
                                       sink.write(bytes->data() + off, half - off);
                                       return true;
                                     }
                                     if (!stall) return false;  // drops the connection
                                     for (int i = 0; i < 400 && !stopping_; ++i)
                                       std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                     return false;
                                   });
          break;
        }
      }
    });
    svr_.Get(R"(/store/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::shared_ptr<std::string> bytes;
      {
        std::lock_guard g(mu_);
        auto it = files_.find(req.matches[1]);
        if (it == files_.end()) {
          res.status = 404;
          return;
        }
        bytes = std::make_shared<std::string>(it->second.bytes);
      }
      res.set_content_provider(bytes->size(), "application/octet-stream",
                               [bytes](size_t off, size_t len, httplib::DataSink& sink) {
                                 sink.write(bytes->data() + off, std::min<size_t>(len, 64 * 1024));
                                 return true;
                               });
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~FileServer() {
    stopping_ = true;
    svr_.stop();
    thread_.join();
  }

  void put(const std::string& name, File f) {
    std::lock_guard g(mu_);
    files_[name] = std::move(f);
  }
  int requests(const std::string& name) {
    std::lock_guard g(mu_);
    return requests_[name];
  }
  int total_requests() {
    std::lock_guard g(mu_);
    int n = 0;
    for (auto& [k, v] : requests_) n += v;
    return n;
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/models"; }

 private:
  httplib::Server svr_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::map<std::string, File> files_;
  std::map<std::string, int> requests_;
};

}  // namespace qv::test
