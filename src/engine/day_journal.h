// The journal step of an observer pass: a change of UTC day, the two seconds
// of the pass added to the meeting, the client or the program in front, and
// the periodic saves of the journal and the learned places. Runs under the
// state lock held by the pass. The only writer, after start-up, of AppState's
// journal, current_day and journal_saved_at.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/files.h"
#include "core/app_state.h"
#include "recognition/recognition.h"

namespace qv {

inline constexpr uint64_t TICK_SECS = 2;
inline constexpr uint64_t JOURNAL_SAVE_SECS = 59;

struct JournalInput {
  uint64_t now = 0;
  bool in_meeting = false;
  std::optional<ClientMatch> match;
  std::string app;  // the sample's app
};

// new_day is called once when a new UTC day began (the finished day is then
// considered for automatic filing).
void journal_step(Files& files, AppState& s, const JournalInput& in, const std::function<void()>& new_day)
    REQUIRES(s.mutex);

}  // namespace qv
