// The program's own modules behind the Modules interface: each start goes to
// the module header named beside it in core/modules.h.
#pragma once

#include "core/modules.h"

namespace qv {

class LinkedModules final : public Modules {
 public:
  void start_update_check_loop(App app) override;
  void start_auto_file_loop(App app) override;
  void start_context_refresh_loop(App app) override;
  void start_initial_context_fetch(App app) override;
  void spawn_end_all_claims(App app, bool scoped) override;

  void start_observer_thread(App app) override;
  void start_screen_text_thread(App app) override;
  void start_bridge_thread(App app, std::string bridge_key) override;

  ViewerSender start_viewer(App app, const std::filesystem::path& model_root,
                            const std::filesystem::path& stats_dir) override;
};

}  // namespace qv
