#include "app/linked_modules.h"

#include "engine/claim_requests.h"
#include "api/context.h"
#include "api/filing.h"
#include "update/updates.h"
#include "engine/engine.h"
#include "senses/bridge.h"
#include "senses/ocr.h"
#include "viewer/service.h"

namespace qv {

void LinkedModules::start_update_check_loop(App app) { qv::start_update_check_loop(app); }
void LinkedModules::start_auto_file_loop(App app) { qv::start_auto_file_loop(app); }
void LinkedModules::start_context_refresh_loop(App app) { qv::start_context_refresh_loop(app); }
void LinkedModules::start_initial_context_fetch(App app) { qv::start_initial_context_fetch(app); }
void LinkedModules::spawn_end_all_claims(App app, bool scoped) { qv::spawn_end_all_claims(app, scoped); }

void LinkedModules::start_observer_thread(App app) { qv::start_observer_thread(app); }
void LinkedModules::start_screen_text_thread(App app) { qv::start_screen_text_thread(app); }
void LinkedModules::start_bridge_thread(App app, std::string bridge_key) {
  qv::start_bridge_thread(std::move(bridge_key), *app.clock);
}

ViewerSender LinkedModules::start_viewer(App app, const std::filesystem::path& model_root,
                                         const std::filesystem::path& stats_dir) {
  return qv::start_viewer({model_root, stats_dir, built_in_model_source(), app.clock, app.files, app.http, app.viewer});
}

}  // namespace qv
