#include "app/commands.h"

#include <optional>

#include "engine/claim_requests.h"
#include "api/context.h"
#include "api/filing.h"
#include "api/place_sharing.h"
#include "api/task_creation.h"
#include "app/switches.h"
#include "app/window_events.h"
#include "core/payloads.h"
#include "base/text_format.h"
#include "base/url.h"
#include "engine/claim_commands.h"
#include "update/updates.h"

namespace qv {

namespace {

Result<std::string> get_state(App app, CallerWindow window) {
  LiveViews live = live_views(app);
  MutexLock g(app.state->mutex);
  return panel_state_json(*app.state, live, window.label);
}

Result<std::string> open_observer_panel(App app) {
  show_and_focus(app, OBSERVER_WINDOW);
  return std::string("null");
}

Result<std::string> permission(App, CallerWindow window, std::string kind) {
  auto r = request_permission(window.label, kind);
  if (!r) return fail(r.error());
  return compact_of(*r);
}

Result<std::string> open_bridge_download(App app) {
  std::string address = LATEST_VERSIONS.with([](const std::optional<Versions>& v) {
    return v ? v->extension_url : qv::format("{}/download", DEFAULT_SERVER);
  });
  // The address may come from the server's answer: only a web address over
  // https reaches the system opener, never a file, a program or a scheme
  // handler.
  if (!is_https_address(address)) return fail("The extension's download address is not a secure web address.");
  if (auto s = app.shell->open_url(address); !s) return fail(s.error());
  return std::string("null");
}

constexpr Callers PANEL = Callers::panel;
constexpr Callers WINDOWS = Callers::windows;
constexpr Runs AT_ONCE = Runs::at_once;
constexpr Runs AS_TASK = Runs::as_task;

constexpr CommandEntry TABLE[] = {
    command<&get_state>("get_state", WINDOWS, AT_ONCE),
    command<&apply_observing>("set_observing", WINDOWS, AT_ONCE, "on"),
    command<&set_auto>("set_auto", WINDOWS, AT_ONCE, "on"),
    command<&apply_ocr>("set_ocr", WINDOWS, AT_ONCE, "on"),
    command<&apply_ai>("set_ai", WINDOWS, AT_ONCE, "on"),
    command<&cmd_dismiss_suggestion>("dismiss_suggestion", WINDOWS, AT_ONCE, "identity"),
    command<&cmd_accept_suggestion>("accept_suggestion", WINDOWS, AS_TASK, "identity", "kind", "target", "label"),
    command<&cmd_stop_claim>("stop_claim", WINDOWS, AT_ONCE, "identity"),
    command<&cmd_undo_claim>("undo_claim", WINDOWS, AT_ONCE, "identity"),
    command<&cmd_get_recap>("get_recap", WINDOWS, AT_ONCE, "day"),
    command<&cmd_file_day>("file_day", WINDOWS, AS_TASK, "dismissed", "picks", "clients", "day"),
    command<&cmd_recap_create_task>("recap_create_task", WINDOWS, AS_TASK, "spaceId", "name"),
    command<&cmd_space_tasks>("space_tasks", WINDOWS, AT_ONCE, "spaceId"),
    command<&cmd_context_spaces>("context_spaces", PANEL, AT_ONCE),
    command<&cmd_sync_context>("sync_context", WINDOWS, AS_TASK),
    command<&cmd_learned_places>("learned_places", PANEL, AT_ONCE),
    command<&cmd_forget_place>("forget_place", PANEL, AT_ONCE, "place"),
    command<&cmd_share_place>("share_place", PANEL, AS_TASK, "place"),
    command<&cmd_save_settings>("save_settings", WINDOWS, AS_TASK, "server", "token"),
    command<&cmd_check_update>("check_update", WINDOWS, AS_TASK),
    // A page of the service must not be able to download, install and
    // restart without the user's click in the panel.
    command<&cmd_install_update>("install_update", PANEL, AS_TASK),
    command<&open_observer_panel>("open_observer_panel", WINDOWS, AT_ONCE),
    command<&permission>("request_permission", PANEL, AT_ONCE, "kind"),
    command<&grant_remote_consent>("grant_remote_consent", PANEL, AT_ONCE, "kind"),
    command<&open_bridge_download>("open_bridge_download", WINDOWS, AT_ONCE),
};

}  // namespace

const std::span<const CommandEntry> COMMAND_TABLE{TABLE};

bool invoke_handler(App app, CommandCall call) { return dispatch_command(COMMAND_TABLE, app, std::move(call)); }

}  // namespace qv
