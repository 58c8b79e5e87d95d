// The observer pass that runs every two seconds: the gate, the sample, away
// detection, recognition, the journal, claims and suggestions, the status and
// presence. It holds the state lock for its decision phase only; tasks are
// spawned and events emitted after it released the lock. The only writer of
// AppState's no_window_since.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/app.h"
#include "recognition/calls.h"
#include "recognition/recognition.h"
#include "base/clock.h"
#include "recognition/sense_records.h"

namespace qv {

inline constexpr uint32_t AWAY_IDLE_SECS = 299;
inline constexpr uint32_t AWAY_IDLE_LONG_SECS = 5399;
inline constexpr std::string_view AWAY_WHY = "Away: no input for five minutes, so every claim ended.";
inline constexpr std::string_view HOLD_WHY = "No window in front for a moment: the claims stay open for now.";

// What a pass reads of the world; the real ones come from the senses, tests
// give their own.
struct TickSenses {
  std::function<std::optional<Sample>()> sample;
  std::function<std::optional<TabReport>()> recent_tab;
  std::function<std::optional<std::string>(const std::string& app)> ocr_head;
  std::function<std::optional<std::string>(const std::string& app)> ocr_tail;
  OnAirFn onair;
  std::function<bool(const std::string& key)> has_verdict;
};

// What a pass keeps for the next one outside the application state.
struct TickMemory {
  RecognitionCache recognition;
};

// One pass.
void observer_tick(App app, const TickSenses& senses, TickMemory& memory) EXCLUDES(app.state->mutex);
// One pass, then two seconds' sleep, forever.
[[noreturn]] void observer_loop(App app, TickSenses senses) EXCLUDES(app.state->mutex);

}  // namespace qv
