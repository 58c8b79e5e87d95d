// What the core asks of the application shell. Emitting never waits for the
// shell's main loop: claim tasks emit while they hold the state lock, and the
// main loop may be waiting for that lock.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace qv {

inline constexpr std::string_view MAIN_WINDOW = "main";
inline constexpr std::string_view OBSERVER_WINDOW = "observer";

class Shell {
 public:
  virtual ~Shell() = default;
  virtual void show_window(std::string_view label) = 0;
  virtual void focus_window(std::string_view label) = 0;
  virtual void hide_window(std::string_view label) = 0;
  // payload_json is one compact JSON value. label "" sends to every window.
  virtual void emit_to(std::string_view label, std::string_view event, std::string payload_json) = 0;
  void emit_all(std::string_view event, std::string payload_json) { emit_to("", event, std::move(payload_json)); }
  virtual Status open_url(std::string_view url) = 0;
  // Ends the process with code (after the shell's own clean-up).
  virtual void exit(int code) = 0;
  virtual void restart() = 0;
};

// A shell that records what it was asked, for tests.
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

// The process-wide shell, installed at start-up (tests install their own).
Shell& shell();
void set_shell(Shell* s);

}  // namespace qv
