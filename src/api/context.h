// Putting a server address and a device token in place, and keeping the held
// server context fresh: the settings save, the resync, the first fetch and
// the 15-minute refresh loop.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/app.h"
#include "core/app_state.h"
#include "base/clock.h"
#include "core/command_table.h"
#include "core/held_context.h"
#include "core/payloads.h"
#include "base/result.h"

namespace qv {

inline constexpr std::chrono::seconds CONTEXT_REFRESH_INTERVAL{900};

// A fetched context on its way into the state. What grows with the workspace
// is done without the state lock: its digest, the matcher's index and the
// viewer's reference set before, and freeing whatever it replaced after
// (with this object, so it is made before the lock is taken). Under the lock
// there is only the comparison and the swap:
//
//   IncomingContext incoming(std::move(fetched));
//   MutexLock g(s.mutex);
//   incoming.make_ready(s);
//   ... decide, then incoming.install(s) ...
class IncomingContext {
 public:
  explicit IncomingContext(ObserverContext context);

  // Called with the state just locked, before anything of it is read: when
  // the held context is not equal to this one, releases the lock, prepares
  // this one and takes the lock again, so that install needs no more work.
  void make_ready(AppState& s) REQUIRES(s.mutex);
  // After make_ready, at most once: installs the context (replace_context).
  void install(AppState& s) REQUIRES(s.mutex);

 private:
  void prepare();
  ObserverContext context_;
  std::shared_ptr<const ContextPreparation> prepared_;  // at first only the digest
  ReplacedContext replaced_;
};

std::string server_locked_message();
// Trimmed of Unicode white space, then of every trailing "/".
std::string normalise_address(std::string_view address);
// Trimmed of Unicode white space.
std::string normalise_token(std::string_view token);

// The panel's views from outside the state: what the bridge last heard from
// the browser extension, and the viewer's state.
LiveViews live_views(App app);

// The command bodies; each answers the panel state for window.
Result<std::string> save_settings(App app, std::string_view server, std::string_view token,
                                  std::string_view window) EXCLUDES(app.state->mutex);
Result<std::string> sync_context(App app, std::string_view window) EXCLUDES(app.state->mutex);
// One attempt of the refresh loop: fetch with the stored address and token,
// and install the answer when both are still the stored ones.
void refresh_context_once(App app) EXCLUDES(app.state->mutex);

// The loops and tasks started at start-up; none waits.
void start_context_refresh_loop(App app);
void start_initial_context_fetch(App app);
// The same as the windows' commands.
Result<std::string> cmd_save_settings(App app, CallerWindow window, std::string server, std::string token)
    EXCLUDES(app.state->mutex);
Result<std::string> cmd_sync_context(App app, CallerWindow window) EXCLUDES(app.state->mutex);

}  // namespace qv
