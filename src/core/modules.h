// What start-up starts in the other modules: their threads, loops and first
// tasks, as one object that App holds, so that start-up's order can be
// watched without the threads themselves (which need a display, a free
// bridge port, the model's download). The program's own
// (app/linked_modules.h) starts each in the module named beside it; tests
// hand in a recording one. Commands and window events call the modules
// directly.
#pragma once

#include <filesystem>
#include <string>

#include "core/app.h"
#include "core/viewer_queue.h"

namespace qv {

class Modules {
 public:
  virtual ~Modules() = default;

  // Server client and background tasks: api/context.h, engine/claim_requests.h,
  // api/filing.h and update/updates.h.
  virtual void start_update_check_loop(App app) = 0;
  virtual void start_auto_file_loop(App app) = 0;
  virtual void start_context_refresh_loop(App app) = 0;
  virtual void start_initial_context_fetch(App app) = 0;
  // Ends the claims an earlier run left open (scoped: only this observer's).
  virtual void spawn_end_all_claims(App app, bool scoped) = 0;

  // Observer engine and senses: engine/engine.h, senses/ocr.h, senses/bridge.h.
  virtual void start_observer_thread(App app) = 0;
  virtual void start_screen_text_thread(App app) = 0;
  virtual void start_bridge_thread(App app, std::string bridge_key) = 0;

  // On-device viewer: viewer/service.h.
  virtual ViewerSender start_viewer(App app, const std::filesystem::path& model_root,
                                    const std::filesystem::path& stats_dir) = 0;
};

}  // namespace qv
