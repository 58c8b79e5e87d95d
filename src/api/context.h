// Putting a server address and a device token in place, and keeping the held
// server context fresh: the settings save, the resync, the first fetch and
// the 15-minute refresh loop.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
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
// (with this object). Under the lock there is only the comparison and the swap.
class IncomingContext {
 public:
  explicit IncomingContext(ObserverContext context);

  // Locks the state and answers f(state) under the lock, once install needs
  // no more work: right away when the held context is equal to this one, else
  // after preparing it with the lock released.
  template <class F>
  auto locked(AppState& s, F&& f) {
    std::unique_lock g(s.mutex);
    if (!prepared_->index && !holds_context(s, prepared_->digest)) {
      g.unlock();
      prepare();
      g.lock();
    }
    return std::forward<F>(f)(s);
  }
  // Within f of locked, at most once: installs the context (replace_context).
  void install(AppState& s);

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
                                  std::string_view window);
Result<std::string> sync_context(App app, std::string_view window);
// One attempt of the refresh loop: fetch with the stored address and token,
// and install the answer when both are still the stored ones.
void refresh_context_once(App app);

// The loops and tasks started at start-up; none waits.
void start_context_refresh_loop(App app);
void start_initial_context_fetch(App app);
// The same as the windows' commands.
Result<std::string> cmd_save_settings(App app, CallerWindow window, std::string server, std::string token);
Result<std::string> cmd_sync_context(App app, CallerWindow window);

}  // namespace qv
