// The four switches that the windows flip, and the remote-consent rule:
// every window but the local panel may switch observing, screen reading or
// the AI off at any time, but on only after the user allowed it once there.
#pragma once

#include <string_view>

#include "core/app.h"
#include "core/command_table.h"
#include "core/payloads.h"
#include "base/result.h"

namespace qv {

inline constexpr std::string_view CONSENT_REFUSAL =
    "Allow this once in the Observer panel, which just opened. It will not ask again.";

// True when the call must be refused for want of consent; the panel is then
// shown, focused and told which switch was asked for.
bool needs_remote_consent(App app, std::string_view window, std::string_view kind) EXCLUDES(app.state->mutex);

Result<bool> apply_observing(App app, CallerWindow window, bool on) EXCLUDES(app.state->mutex);
Result<bool> apply_ocr(App app, CallerWindow window, bool on) EXCLUDES(app.state->mutex);
Result<bool> apply_ai(App app, CallerWindow window, bool on) EXCLUDES(app.state->mutex);
Result<bool> set_auto(App app, bool on) EXCLUDES(app.state->mutex);
Result<bool> grant_remote_consent(App app, CallerWindow window, std::string_view kind) EXCLUDES(app.state->mutex);
Result<bool> permission_granted(std::string_view kind);
Result<Permissions> request_permission(std::string_view window, std::string_view kind);

}  // namespace qv
