// What an observer pass concludes and tells: the status label that is also
// reported as presence, the explanation with its decision-log line, the match
// label, and the live status for the two windows. The only writer of
// AppState's last_presence_text, last_presence_at and last_decision.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/files.h"
#include "core/app.h"
#include "core/app_state.h"
#include "base/clock.h"
#include "core/payloads.h"
#include "recognition/calls.h"
#include "engine/claims.h"
#include "recognition/recognition.h"

namespace qv {

inline constexpr uint64_t PRESENCE_REPEAT_SECS = 59;
inline constexpr uint64_t PRESENCE_LIVE_SECS = 4;

// "In a meeting[ · name]", "In Quorvane", "In {app}" or "Working on {name}".
std::string status_label(bool meeting_label, bool own_page, const std::optional<std::string>& public_name,
                         std::string_view app);

// Records the label as presence when it changed, or once a minute while it is
// not empty, and then reports it (with the live claims when it is not empty)
// while a token is set and not rejected, as a task on app's runtime.
void presence_tick(App app, AppState& s, std::string_view label, uint64_t now) REQUIRES(s.mutex);

struct ExplainInput {
  uint64_t now = 0;
  const CallPass* call = nullptr;
  bool in_meeting = false;
  const WindowText* text = nullptr;
  const Recognition* rec = nullptr;
  const ClaimsOutcome* claims = nullptr;
};

// The "why" line of the panel.
std::string explanation(const AppState& s, const ExplainInput& in) REQUIRES(s.mutex);

// "nothing to claim", "a meeting", "something else", "a client" or "a bucket".
std::string_view decision_kind_word(const std::optional<std::string>& identity);
// Writes "{kind} | {why}" to the decision log when it differs from the last line.
void record_decision(Files& files, AppState& s, const Clock& clock, std::string_view kind_word, std::string_view why)
    REQUIRES(s.mutex);

// "Working on {name}[ · task][ (private, kept off /now)]".
std::string match_label(const ClientMatch& m, bool is_private);

// The parts of the status every path fills the same way.
ObserverStatus base_status(const AppState& s, App app) REQUIRES(s.mutex);
// The copy for window "main": no title, no private client's name, no last
// question, claims named by their server labels.
ObserverStatus main_copy(ObserverStatus st, bool private_match);

}  // namespace qv
