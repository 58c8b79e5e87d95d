#include "app/switches.h"

#include <algorithm>

#include "base/shell.h"
#include "core/ai_answers.h"
#include "engine/claim_requests.h"
#include "engine/claims.h"

namespace qv {

namespace {

bool* consent_flag(Settings& s, std::string_view kind) {
  if (kind == "observing") return &s.remote_ok_observing;
  if (kind == "ocr") return &s.remote_ok_ocr;
  if (kind == "ai") return &s.remote_ok_ai;
  return nullptr;
}

// Sets one switch and saves the settings, all under the lock. The new value
// stays in memory when the save fails.
Status store_switch(App app, bool Settings::*member, bool on, bool rest_ai) {
  MutexLock g(app.state->mutex);
  app.state->settings.*member = on;
  if (rest_ai && on) end_ai_rests(*app.state);
  return save_settings_file(*app.files, app.state->data_dir, app.state->settings, *app.secrets);
}

}  // namespace


bool needs_remote_consent(App app, std::string_view window, std::string_view kind) {
  // Only the local panel is trusted; any other label, known or not, is remote.
  if (window == OBSERVER_WINDOW) return false;
  {
    MutexLock g(app.state->mutex);
    bool* flag = consent_flag(app.state->settings, kind);
    if (flag && *flag) return false;
  }
  app.shell->show_window(OBSERVER_WINDOW);
  app.shell->focus_window(OBSERVER_WINDOW);
  app.shell->emit_to(OBSERVER_WINDOW, "obs://consent", compact_json(json::ordered_json(std::string(kind))));
  return true;
}

Result<bool> apply_observing(App app, CallerWindow window, bool on) {
  if (on && needs_remote_consent(app, window.label, "observing")) return fail(std::string(CONSENT_REFUSAL));
  Status saved;
  std::vector<std::string> ending;
  {
    MutexLock g(app.state->mutex);
    app.state->settings.observing = on;
    BRIDGE_OBSERVING.store(on);
    saved = save_settings_file(*app.files, app.state->data_dir, app.state->settings, *app.secrets);
    // Pausing ends the work even when the settings could not be saved: the
    // switch is off in memory, so claims must not run on.
    if (!on) ending = mark_live_claims_ending(*app.state, false);
  }
  if (!on) {
    for (auto& id : ending) spawn_end_claim(app, id, "pause");
    spawn_end_all_claims(app, false);
  }
  if (!saved) return fail(saved.error());
  return on;
}

Result<bool> apply_ocr(App app, CallerWindow window, bool on) {
  if (on && needs_remote_consent(app, window.label, "ocr")) return fail(std::string(CONSENT_REFUSAL));
  if (auto s = store_switch(app, &Settings::ocr, on, false); !s) return fail(s.error());
  return on;
}

Result<bool> apply_ai(App app, CallerWindow window, bool on) {
  if (on && needs_remote_consent(app, window.label, "ai")) return fail(std::string(CONSENT_REFUSAL));
  if (auto s = store_switch(app, &Settings::ai, on, true); !s) return fail(s.error());
  return on;
}

Result<bool> set_auto(App app, bool on) {
  if (auto s = store_switch(app, &Settings::auto_start, on, false); !s) return fail(s.error());
  return on;
}

Result<bool> grant_remote_consent(App app, CallerWindow window, std::string_view kind) {
  if (window.label != OBSERVER_WINDOW) return fail("This has to be allowed from the Observer panel.");
  {
    MutexLock g(app.state->mutex);
    bool* flag = consent_flag(app.state->settings, kind);
    if (!flag) return fail("Unknown switch.");
    *flag = true;
    if (auto s = save_settings_file(*app.files, app.state->data_dir, app.state->settings, *app.secrets); !s)
      return fail(s.error());
  }
  if (kind == "observing") return apply_observing(app, window, true);
  if (kind == "ocr") return apply_ocr(app, window, true);
  return apply_ai(app, window, true);
}

Result<bool> permission_granted(std::string_view kind) {
  if (kind == "screen" || kind == "accessibility") return true;
  return fail("Unknown permission.");
}

Result<Permissions> request_permission(std::string_view window, std::string_view kind) {
  if (window != OBSERVER_WINDOW) return fail("Permissions are granted from the Observer panel.");
  if (auto g = permission_granted(kind); !g) return fail(g.error());
  return Permissions{};
}

}  // namespace qv
