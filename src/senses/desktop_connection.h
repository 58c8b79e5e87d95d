// A thread's own connection to the desktop, opened on first use through the
// opener that App carries and kept for the thread's life. A desktop that
// cannot be reached is looked for again only every 10 seconds, not on every
// call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "platform/desktop.h"

namespace qv {

inline constexpr uint64_t DESKTOP_RETRY_MS = 10'000;

class DesktopConnection {
 public:
  DesktopConnection(DesktopOpener& opener, const Clock& clock) : opener_(opener), clock_(clock) {}
  DesktopConnection(const DesktopConnection&) = delete;
  DesktopConnection& operator=(const DesktopConnection&) = delete;

  // The reader; none while no desktop can be reached.
  DesktopReader* reader();

 private:
  DesktopOpener& opener_;
  const Clock& clock_;
  std::unique_ptr<DesktopReader> reader_;
  std::optional<uint64_t> tried_at_;  // monotonic milliseconds of the last open that found none
};

}  // namespace qv
