// What the core asks of the application shell. Emitting never waits for the
// shell's main loop: claim tasks emit while they hold the state lock, and the
// main loop may be waiting for that lock.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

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

}  // namespace qv
