// Handing one learned place to the server, which lists it among the
// addresses of the place's client for every observer of the workspace.
#pragma once

#include <string>
#include <string_view>

#include "core/app.h"
#include "base/result.h"

namespace qv {

inline constexpr std::string_view PLACE_NOT_LEARNED = "That place is not learned.";
inline constexpr std::string_view PLACE_ADDED = "Added for everyone.";
inline constexpr std::string_view PLACE_ALREADY_ADDED = "Already added for everyone.";

// {"place","spaceId"}.
nlohmann::json place_share_body(std::string_view place, std::string_view space_id);
// Answers the success text; on success the context is fetched again and
// installed while the stored address and token are still the ones it used.
Result<std::string> share_place(App app, std::string_view place) EXCLUDES(app.state->mutex);
// The same as the panel's command: the success text as a JSON string.
Result<std::string> cmd_share_place(App app, std::string place) EXCLUDES(app.state->mutex);

}  // namespace qv
