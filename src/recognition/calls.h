// Calls: whether the window in front is a video or voice meeting, the call the
// user stopped, how a meeting holds the away limit, and whether the pass is in
// a meeting. Callers hold the AppState lock. These are the only writers of
// AppState's call_app, current_call_key, stopped_call and call_seen_at.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "recognition/sense_records.h"

namespace qv {

inline constexpr uint64_t STOPPED_CALL_SECS = 240;

// The microphone and camera use of an app at a time (the on-air reader).
using OnAirFn = std::function<OnAir(const std::string& app, uint64_t now)>;

// "{app}|{title}" lower-cased for a call window, else none. url is the tab
// report's address for a browser with a fresh report, else empty.
std::optional<std::string> call_key(std::string_view app, std::string_view title, std::string_view url);

// Google Meet's tab-title shape.
bool is_meet_title(std::string_view app, std::string_view lower_title);
// A meeting service's join address (lower_url and lower_title already lowered).
bool is_call_url(std::string_view lower_url, std::string_view lower_title);

// The first half of the call steps: key, stopped call, and the hold on idleness.
struct CallPass {
  std::optional<std::string> call_key;
  bool is_call = false;
  bool meeting_claimed = false;
  OnAir call_onair = OnAir::unknown;
  bool idle_long = false;
};

// sample none: no window in front (counts as no call).
CallPass call_pass(AppState& s, const std::optional<Sample>& sample, std::string_view url, uint64_t now,
                   const OnAirFn& onair) REQUIRES(s.mutex);

struct MeetingState {
  bool in_meeting = false;
  bool meeting_label = false;  // the status shows the meeting
};

// The meeting step after recognition: call bookkeeping and the meeting state.
MeetingState meeting_state(AppState& s, const CallPass& call, std::string_view app, uint64_t now) REQUIRES(s.mutex);

// The user stopped or undid the meeting claim: the call in front is not
// offered again for STOPPED_CALL_SECS.
void meeting_claim_stopped(AppState& s, uint64_t now) REQUIRES(s.mutex);

}  // namespace qv
