# The GTK 3 + WebKitGTK 4.1 application shell, its tray and the
# single-instance lock.
pkg_check_modules(QV_GTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0 ayatana-appindicator3-0.1)
add_library(qv_shell_gtk STATIC
  ${CMAKE_CURRENT_LIST_DIR}/linux/shell_gtk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/tray_gtk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/single_instance.cpp)
target_link_libraries(qv_shell_gtk PUBLIC qv_shell_config PRIVATE qv_platform_installer PkgConfig::QV_GTK)
