// Whether a program is on the air: a microphone or webcam entry of the
// consent store that shows a use in progress. Answers are remembered for one
// program for 9 seconds (measured on the monotonic clock).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/guarded.h"
#include "recognition/sense_records.h"
#include "platform/consent_store.h"

namespace qv {

// A use whose start lies this many seconds or more before now is taken as
// left open, not as in progress.
inline constexpr uint64_t ONAIR_MAX_USE_SECS = 43'200;
inline constexpr uint64_t ONAIR_CACHE_SECS = 9;

struct OnAirCacheEntry {
  std::string exe;
  uint64_t at_mono_ms = 0;
  OnAir state = OnAir::unknown;
};
extern Guarded<std::optional<OnAirCacheEntry>> ONAIR_CACHE;

// Whether the consent-store key name stands for the program exe (trimmed,
// lower-cased).
bool consent_name_matches(std::string_view name, std::string_view exe);

// The answer for app at unix time now, from store.
OnAir onair_state(ConsentStore& store, std::string_view app, uint64_t now, const Clock& clock);
// The same over this desktop's own store.
OnAir onair_state(std::string_view app, uint64_t now, const Clock& clock);

}  // namespace qv
