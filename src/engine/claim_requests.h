// Claims on the server: the panel's Start on a suggestion, the tick's
// automatic start, the end of one claim and the end of all of them. Each task
// copies what it needs under the state lock, makes one call without it, and
// records the outcome under the lock again through the claims' own changes
// (engine/claims.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/app.h"
#include "core/credentials.h"

namespace qv {

inline constexpr std::string_view SUGGESTION_PASSED = "That suggestion has passed. It will come back if the work does.";

// "a meeting", "a client", "something else" or "a bucket".
std::string_view claim_kind_word(std::string_view identity);
// {"identity":..,"label":..} and {"label":..,"reason":..}, compact.
std::string claim_started_json(std::string_view identity, std::string_view label);
std::string claim_ended_json(std::string_view label, std::string_view reason);

// The task bodies, run on the calling thread (the spawn_* services spawn them).
// accept_suggestion answers "null" or an error text.
Result<std::string> accept_suggestion(App app, std::string_view identity) EXCLUDES(app.state->mutex);
void auto_start_claim(App app, std::string_view identity) EXCLUDES(app.state->mutex);
void end_claim(App app, std::string_view identity, std::string_view reason, bool mark_offered)
    EXCLUDES(app.state->mutex);
void end_all_claims(App app, const Credentials& as, bool observer_only) EXCLUDES(app.state->mutex);

// The same on the task runtime; none waits.
// Ends the claims on the server (scoped: only those this observer made) when a
// server address and a token are set. Copies them under the state lock.
void spawn_end_all_claims(App app, bool scoped);
// Ends one claim (the caller marked it busy and released the lock).
void spawn_end_claim(App app, std::string identity, std::string reason);
// Starts one claim that the tick marked busy for an automatic start.
void spawn_auto_start_claim(App app, std::string identity);
// The panel's Start. The page names the suggestion's kind, target and label
// too; the suggestion's own entry decides what starts.
Result<std::string> cmd_accept_suggestion(App app, std::string identity, std::string kind, std::string target,
                                          std::string label) EXCLUDES(app.state->mutex);

}  // namespace qv
