// The one server context held in the application state, replaced whole.
#pragma once

#include <string>
#include <vector>

#include "core/server_records.h"

namespace qv {

struct AppState;

// One piece per space, "{id}:{keywords,}|{addresses\n}|{never,}", sorted and
// joined by ";": the hints whose change makes earlier AI answers stale.
std::string context_signature(const std::vector<CtxSpace>& spaces);

// Replaces the held context (the caller holds the lock): empties the AI
// answers when the hints changed and a context with spaces was held, and
// raises context_generation.
void replace_context(AppState& s, ObserverContext next);

}  // namespace qv
