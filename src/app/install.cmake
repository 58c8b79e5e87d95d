# The installed layout: one folder per version under lib/qv-observer, the
# "current" pointer that the updater switches, and the stable entry points
# (bin/qv-observer, the desktop entry, its icons) that go through it.
#   cmake --install build [--prefix DIR]      (default prefix: ~/.local)
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT AND DEFINED ENV{HOME})
  set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local" CACHE PATH "Install prefix" FORCE)
endif()

set(QV_VERSIONS_DIR lib/qv-observer)
set(QV_VERSION_DIR ${QV_VERSIONS_DIR}/${QV_VERSION})
install(TARGETS qv-observer RUNTIME DESTINATION ${QV_VERSION_DIR}/bin)
# The icons that ship in the version folder, and the size of each in pixels:
# the icon theme keeps each in the folder of its size.
set(QV_ICON_FILES 32x32.png 128x128.png 128x128@2x.png)
set(QV_ICON_PIXELS 32 128 256)
list(TRANSFORM QV_ICON_FILES PREPEND ${PROJECT_SOURCE_DIR}/config/icons/ OUTPUT_VARIABLE QV_ICON_SOURCES)
install(FILES ${QV_ICON_SOURCES} DESTINATION ${QV_VERSION_DIR}/share/icons)
set(QV_ICON_LINKS "")
foreach(icon pixels IN ZIP_LISTS QV_ICON_FILES QV_ICON_PIXELS)
  set(theme_dir "share/icons/hicolor/${pixels}x${pixels}/apps")
  string(APPEND QV_ICON_LINKS "
  file(MAKE_DIRECTORY \"\${root}/${theme_dir}\")
  file(CREATE_LINK ../../../../../${QV_VERSIONS_DIR}/current/share/icons/${icon}
       \"\${root}/${theme_dir}/qv-observer.png\" SYMBOLIC)")
endforeach()
install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  # A new pointer renamed over the old one: the switch is one step.
  file(CREATE_LINK ${QV_VERSION} \"\${root}/${QV_VERSIONS_DIR}/.current-install\" SYMBOLIC)
  file(RENAME \"\${root}/${QV_VERSIONS_DIR}/.current-install\" \"\${root}/${QV_VERSIONS_DIR}/current\")
  file(MAKE_DIRECTORY \"\${root}/bin\" \"\${root}/share/applications\")
  file(CREATE_LINK ../${QV_VERSIONS_DIR}/current/bin/qv-observer \"\${root}/bin/qv-observer\" SYMBOLIC)${QV_ICON_LINKS}
  # Screen reading must be limited to one OpenMP thread before the process starts.
  file(WRITE \"\${root}/share/applications/qv-observer.desktop\" \"[Desktop Entry]
Type=Application
Name=Quorvane
Comment=Keeps track of what you work on
Exec=env OMP_THREAD_LIMIT=1 \${CMAKE_INSTALL_PREFIX}/bin/qv-observer
Icon=qv-observer
Terminal=false
Categories=Office;
\")
  message(STATUS \"Installed qv-observer ${QV_VERSION} in \${CMAKE_INSTALL_PREFIX}\")
")
