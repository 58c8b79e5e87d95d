// The synchronous commands on claims, learned places and the held context.
// Each runs under the state lock held by the caller; ending a claim on the
// server is left to the end task, which the caller spawns for the identity
// returned once it has released the lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/result.h"
#include "core/app.h"
#include "core/app_state.h"
#include "core/payloads.h"
#include "recognition/places.h"

namespace qv {

inline constexpr size_t LIST_ROWS_MAX = 200;

// Each answers the identity whose claim the caller must end after releasing
// the lock (the entry is then marked busy), or none.
std::optional<std::string> stop_claim(AppState& s, std::string_view identity, uint64_t now) REQUIRES(s.mutex);
std::optional<std::string> undo_claim(Files& files, AppState& s, std::string_view identity, uint64_t now)
    REQUIRES(s.mutex);

std::vector<LearnedPlaceRow> learned_places(const AppState& s) REQUIRES(s.mutex);
std::vector<SpaceItem> context_spaces(const AppState& s) REQUIRES(s.mutex);
std::vector<TaskItem> space_tasks(const AppState& s, std::string_view space_id) REQUIRES(s.mutex);

// The commands as the windows call them. Each takes the state lock itself,
// answers at once, and spawns the end of a claim only after it released the
// lock.
Result<std::string> cmd_dismiss_suggestion(App app, std::string identity) EXCLUDES(app.state->mutex);
Result<std::string> cmd_stop_claim(App app, std::string identity) EXCLUDES(app.state->mutex);
Result<std::string> cmd_undo_claim(App app, std::string identity) EXCLUDES(app.state->mutex);
Result<std::string> cmd_get_recap(App app, std::optional<std::string> day) EXCLUDES(app.state->mutex);
Result<std::string> cmd_space_tasks(App app, std::string space_id) EXCLUDES(app.state->mutex);
Result<std::string> cmd_context_spaces(App app) EXCLUDES(app.state->mutex);
Result<std::string> cmd_learned_places(App app) EXCLUDES(app.state->mutex);
Result<std::string> cmd_forget_place(App app, std::string place) EXCLUDES(app.state->mutex);

// Full lower-case mapping of both texts, then byte order.
bool lowercase_less(std::string_view a, std::string_view b);

}  // namespace qv
