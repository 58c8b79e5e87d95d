#include "app/window_events.h"

#include "api/quit.h"
#include "base/shell.h"

namespace qv {

void show_and_focus(App app, std::string_view label) {
  app.shell->show_window(label);
  app.shell->focus_window(label);
}

void tray_menu_event(App app, std::string_view id) {
  if (id == "open") show_and_focus(app, MAIN_WINDOW);
  else if (id == "observer") show_and_focus(app, OBSERVER_WINDOW);
  else if (id == "quit") spawn_quit(app);
}

bool hide_on_close(App app, std::string_view label) {
  app.shell->hide_window(label);
  return true;
}

void focus_main_window(App app) { show_and_focus(app, MAIN_WINDOW); }

}  // namespace qv
