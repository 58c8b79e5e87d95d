// Stand-ins for the process's facilities: a shell that records what it was
// asked, a credential store in memory that can be told to fail, and a clock
// that moves only when told.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/secret_store.h"
#include "base/shell.h"

namespace qv {

class RecordingShell final : public Shell {
 public:
  struct Event {
    std::string label;  // "" = every window
    std::string event;
    std::string payload;
    bool operator==(const Event&) const = default;
  };

  void show_window(std::string_view label) override { note("show " + std::string(label)); }
  void focus_window(std::string_view label) override { note("focus " + std::string(label)); }
  void hide_window(std::string_view label) override { note("hide " + std::string(label)); }
  void emit_to(std::string_view label, std::string_view event, std::string payload) override {
    std::lock_guard g(mu_);
    events_.push_back({std::string(label), std::string(event), std::move(payload)});
  }
  Status open_url(std::string_view url) override {
    note("open " + std::string(url));
    return {};
  }
  void exit(int code) override { note("exit " + std::to_string(code)); }
  void restart() override { note("restart"); }

  std::vector<Event> events() const {
    std::lock_guard g(mu_);
    return events_;
  }
  std::vector<std::string> actions() const {
    std::lock_guard g(mu_);
    return actions_;
  }
  void clear() {
    std::lock_guard g(mu_);
    events_.clear();
    actions_.clear();
  }

 private:
  void note(std::string a) {
    std::lock_guard g(mu_);
    actions_.push_back(std::move(a));
  }
  mutable std::mutex mu_;
  std::vector<Event> events_;
  std::vector<std::string> actions_;
};

class MemorySecretStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> get(std::string_view entry) override {
    std::lock_guard g(mu_);
    if (failing_) return fail(kFailing);
    auto it = entries_.find(entry);
    if (it == entries_.end() || it->second.empty()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
  }
  Status set(std::string_view entry, std::string_view value) override {
    std::lock_guard g(mu_);
    if (failing_) return fail(kFailing);
    entries_.insert_or_assign(std::string(entry), std::string(value));
    return {};
  }
  Status remove(std::string_view entry) override {
    std::lock_guard g(mu_);
    if (failing_) return fail(kFailing);
    if (auto it = entries_.find(entry); it != entries_.end()) entries_.erase(it);
    return {};
  }

  void set_failing(bool f) {
    std::lock_guard g(mu_);
    failing_ = f;
  }
  std::map<std::string, std::string, std::less<>> entries() const {
    std::lock_guard g(mu_);
    return entries_;
  }

 private:
  static constexpr const char* kFailing = "the credential store is not available";
  mutable std::mutex mu_;
  std::map<std::string, std::string, std::less<>> entries_;
  bool failing_ = false;
};

// Monotonic time only moves forward with advance().
class FakeClock final : public Clock {
 public:
  explicit FakeClock(uint64_t unix_secs = 1'760'000'000) : unix_ms_(unix_secs * 1000) {}
  uint64_t unix_seconds() const override { return unix_ms_.load() / 1000; }
  uint64_t unix_millis() const override { return unix_ms_.load(); }
  uint64_t monotonic_millis() const override { return mono_ms_.load(); }
  // Moves both clocks forward.
  void advance_seconds(uint64_t s) { advance_millis(s * 1000); }
  void advance_millis(uint64_t ms) {
    unix_ms_ += ms;
    mono_ms_ += ms;
  }
  // Steps the wall clock only (forwards or backwards), as a user or NTP would.
  void set_unix_seconds(uint64_t s) { unix_ms_ = s * 1000; }

 private:
  std::atomic<uint64_t> unix_ms_;
  std::atomic<uint64_t> mono_ms_{1'000'000};
};

}  // namespace qv
