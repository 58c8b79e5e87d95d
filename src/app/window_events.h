// The tray menu, the close handler and the second-launch handler: the
// windows are never closed, only hidden, and the tray is the way back.
#pragma once

#include <string_view>

#include "core/app.h"

namespace qv {

struct TrayEntry {
  std::string_view id;
  std::string_view text;
};
inline constexpr TrayEntry TRAY_ENTRIES[] = {
    {"open", "Open Quorvane"},
    {"observer", "Observer panel"},
    {"quit", "Quit"},
};
inline constexpr std::string_view TRAY_ID = "main";
inline constexpr std::string_view TRAY_TOOLTIP = "Quorvane";

void show_and_focus(App app, std::string_view label);
void tray_menu_event(App app, std::string_view id);
// A close request of the window labelled label: answers true (refuse the
// close) after hiding it.
bool hide_on_close(App app, std::string_view label);
void focus_main_window(App app);

}  // namespace qv
