// The viewer's bounded request queue and the records it shares with the
// panel. The tick offers requests without ever waiting; a full or closed queue
// drops the request.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/mutex.h"

namespace qv {

inline constexpr size_t VIEWER_QUEUE_CAPACITY = 64;

struct RefSpace {
  std::string space_id;
  std::vector<std::string> texts;  // name, key, then each keyword
  bool operator==(const RefSpace&) const = default;
};

struct RefTask {
  std::string space_id;
  std::string task_id;
  std::string name;
  bool operator==(const RefTask&) const = default;
};

// Replaces the viewer's reference set. Built once per held context, outside
// the state lock, and handed over shared.
struct ReferenceRequest {
  std::vector<RefSpace> spaces;
  std::vector<RefTask> tasks;
};
using SharedReference = std::shared_ptr<const ReferenceRequest>;

// Asks the viewer to judge one window.
struct JudgeRequest {
  std::string key;   // the window key
  std::string text;  // display title and tab address joined by one space
  std::string ocr;   // the first 3000 characters of fresh screen text, or empty
};

using ViewerRequest = std::variant<SharedReference, JudgeRequest>;

enum class Offer { accepted, full, closed };

class ViewerQueue {
 public:
  explicit ViewerQueue(size_t capacity = VIEWER_QUEUE_CAPACITY) : capacity_(capacity) {}

  // Never waits.
  Offer offer(ViewerRequest r) EXCLUDES(mu_) {
    MutexLock g(mu_);
    if (closed_) return Offer::closed;
    if (items_.size() >= capacity_) return Offer::full;
    items_.push_back(std::move(r));
    cv_.notify_one();
    return Offer::accepted;
  }

  // Waits for the next request; none once the queue is closed, or once every
  // sender is gone and the requests they left have been taken.
  std::optional<ViewerRequest> take() EXCLUDES(mu_) {
    MutexLock g(mu_);
    mu_.wait(cv_, [&]() REQUIRES(mu_) { return closed_ || senders_gone_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    ViewerRequest r = std::move(items_.front());
    items_.pop_front();
    return r;
  }

  // After close every offer answers closed and waiting requests are dropped.
  void close() EXCLUDES(mu_) {
    MutexLock g(mu_);
    closed_ = true;
    items_.clear();
    cv_.notify_all();
  }

  // Called when the last sender is dropped (see make_viewer_channel).
  void drop_senders() EXCLUDES(mu_) {
    MutexLock g(mu_);
    senders_gone_ = true;
    cv_.notify_all();
  }

  size_t size() const EXCLUDES(mu_) {
    MutexLock g(mu_);
    return items_.size();
  }

 private:
  mutable Mutex mu_ ACQUIRED_AFTER(StateLock::mutex);  // the tick offers with the state locked
  std::condition_variable cv_;
  std::deque<ViewerRequest> items_ GUARDED_BY(mu_);
  size_t capacity_;
  bool closed_ GUARDED_BY(mu_) = false;
  bool senders_gone_ GUARDED_BY(mu_) = false;
};

// The sending side held by the application state.
using ViewerSender = std::shared_ptr<ViewerQueue>;

// The receiving side, owned by the viewer thread. Dropping it closes the queue
// for every sender.
class ViewerReceiver {
 public:
  explicit ViewerReceiver(std::shared_ptr<ViewerQueue> q) : q_(std::move(q)) {}
  ViewerReceiver(ViewerReceiver&&) = default;
  ViewerReceiver& operator=(ViewerReceiver&&) = default;
  ~ViewerReceiver() {
    if (q_) q_->close();
  }
  std::optional<ViewerRequest> take() { return q_->take(); }

 private:
  std::shared_ptr<ViewerQueue> q_;
};

// A queue with one receiver and a sender whose copies share one count: when
// the last copy is gone the receiver learns that no request can come.
inline std::pair<ViewerSender, ViewerReceiver> make_viewer_channel(size_t capacity = VIEWER_QUEUE_CAPACITY) {
  auto q = std::make_shared<ViewerQueue>(capacity);
  std::shared_ptr<void> senders(static_cast<void*>(q.get()), [q](void*) { q->drop_senders(); });
  return {ViewerSender(senders, q.get()), ViewerReceiver(q)};
}

}  // namespace qv

namespace qv {

// The viewer's agreement statistics with the server's AI.
struct Stats {
  uint64_t windows = 0;
  uint64_t confident = 0;
  uint64_t agree = 0;
  uint64_t disagree = 0;
  uint64_t viewer_only = 0;
  uint64_t ai_only = 0;
  uint64_t embed_ms = 0;
  uint64_t since_unix = 0;
  bool operator==(const Stats&) const = default;
};

// The viewer's state as the panel shows it.
struct ViewerSnapshot {
  std::string model;  // the state word; "missing" while none was set
  std::string detail;
  Stats stats;
  bool operator==(const ViewerSnapshot&) const = default;
};

}  // namespace qv

#include "base/json_read.h"

namespace qv::json {
template <>
struct Record<Stats> {
  static constexpr std::string_view name = "struct Stats";
  static constexpr std::array fields{
      field<&Stats::windows>("windows"),         field<&Stats::confident>("confident"),
      field<&Stats::agree>("agree"),             field<&Stats::disagree>("disagree"),
      field<&Stats::viewer_only>("viewer_only"), field<&Stats::ai_only>("ai_only"),
      field<&Stats::embed_ms>("embed_ms"),       field<&Stats::since_unix>("since_unix"),
  };
};
}  // namespace qv::json
