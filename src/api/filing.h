// Day filing: the blocks of one day's journal go to the server's daylog, by
// hand from the day review or automatically for the past days of the last
// week. Every filing that lands leaves a mark in filed_days, days-filed.json
// and the decision log; a failed one leaves none, so the day stays due. The
// only writer, after start-up, of AppState's filed_days.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/command_table.h"
#include "core/credentials.h"
#include "core/recap.h"
#include "base/result.h"

namespace qv {

inline constexpr std::chrono::seconds AUTO_FILE_DELAY_SECS{60};
inline constexpr std::chrono::seconds AUTO_FILE_INTERVAL_SECS{1800};
inline constexpr std::chrono::seconds AUTO_FILE_PAUSE_SECS{15};
inline constexpr unsigned AUTO_FILE_MAX_POSTS = 4;
inline constexpr uint64_t RECAP_WINDOW_SECS = 604'800;

inline constexpr std::string_view CONNECT_FIRST = "Connect first.";
inline constexpr std::string_view NOTHING_WORTH_FILING =
    "Nothing worth filing yet (blocks under two minutes stay local).";

// The daylog request: {"auto","day","entries"}.
nlohmann::json daylog_body(std::string_view day, const std::vector<DaylogEntry>& entries, bool auto_filed);
// Posts one day; answers the number of blocks the server saved. A 2xx
// answer that does not say so is an error: nothing may be marked filed then.
Result<uint64_t> post_daylog(const Http& http, const Credentials& as, std::string_view day,
                             const std::vector<DaylogEntry>& entries, bool auto_filed);

// Filing by hand: the day as get_recap resolves it, with the user's choices.
// Waits while an automatic pass is posting the same day.
Result<uint64_t> file_day(App app, const FilingChoices& choices, const std::optional<std::string>& day)
    EXCLUDES(app.state->mutex);

// One automatic pass; done runs when it has ended (its waits are the
// runtime's spawn_after). Only one pass runs at a time: a pass started while
// another runs ends at once.
void auto_file_pass(App app, std::function<void()> done) EXCLUDES(app.state->mutex);
// The first pass after AUTO_FILE_DELAY_SECS, then one AUTO_FILE_INTERVAL_SECS
// after the end of each pass, forever.
void auto_file_loop(App app) EXCLUDES(app.state->mutex);

// Start-up's loop and the tick's pass at a new UTC day; neither waits.
void start_auto_file_loop(App app);
void spawn_auto_file_pass(App app);
// The panel's command: file_day with the choices as the page sends them (an
// absent map is empty); answers the number of blocks the server saved.
Result<std::string> cmd_file_day(App app, std::vector<std::string> dismissed, std::optional<TextMap> picks,
                                 std::optional<TextMap> clients, std::optional<std::string> day)
    EXCLUDES(app.state->mutex);

}  // namespace qv
