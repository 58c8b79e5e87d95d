// The decision log: one plain-text file per day, "decisions-{day}.log", to
// which a line "HH:MM:SS text" is appended for each claim, filing and change
// of the tick's explanation. Written only, never read back.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/app_state.h"

namespace qv {

class Clock;
class Files;

// Appends one line for the state's current_day; the caller holds the lock.
// Errors are dropped; the data directory is not created.
void log_decision(Files& files, const AppState& s, const Clock& clock, std::string_view text) REQUIRES(s.mutex);
void append_decision(Files& files, const std::filesystem::path& dir, std::string_view day, const Clock& clock,
                     std::string_view text);

// text with line breaks and other control characters replaced by blanks, so
// that a text from outside stays on one line of the log.
std::string one_line(std::string_view text);

}  // namespace qv
