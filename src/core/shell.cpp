#include "core/shell.h"

#include <atomic>

namespace qv {

namespace {
// Before start-up installs the real shell, requests go nowhere.
class NullShell final : public Shell {
 public:
  void show_window(std::string_view) override {}
  void focus_window(std::string_view) override {}
  void hide_window(std::string_view) override {}
  void emit_to(std::string_view, std::string_view, std::string) override {}
  Status open_url(std::string_view) override { return fail("no shell"); }
  void exit(int) override {}
  void restart() override {}
};
NullShell g_default;
std::atomic<Shell*> g_shell{&g_default};
}  // namespace

Shell& shell() { return *g_shell.load(std::memory_order_acquire); }
void set_shell(Shell* s) { g_shell.store(s ? s : &g_default, std::memory_order_release); }

}  // namespace qv
