#include "support/fake_modules.h"

namespace qv {

void FakeModules::start_update_check_loop(App) { add("start update_check"); }
void FakeModules::start_auto_file_loop(App) { add("start auto_file"); }
void FakeModules::start_context_refresh_loop(App) { add("start context_refresh"); }
void FakeModules::start_initial_context_fetch(App) { add("start initial_context"); }
void FakeModules::spawn_end_all_claims(App, bool scoped) { add(scoped ? "end_all scoped" : "end_all"); }

void FakeModules::start_observer_thread(App) { add("start observer"); }
void FakeModules::start_screen_text_thread(App) { add("start screen_text"); }
void FakeModules::start_bridge_thread(App, std::string) { add("start bridge"); }

ViewerSender FakeModules::start_viewer(App, const std::filesystem::path&, const std::filesystem::path&) {
  add("start viewer");
  auto q = std::make_shared<ViewerQueue>();
  q->close();
  return q;
}

}  // namespace qv
