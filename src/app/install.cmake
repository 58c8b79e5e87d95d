# The installed layout: one folder per version under lib/qv-observer, the
# "current" pointer that the updater switches, and the stable entry points
# (bin/qv-observer, the desktop entry, its icon) that go through it.
#   cmake --install build [--prefix DIR]      (default prefix: ~/.local)
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT AND DEFINED ENV{HOME})
  set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local" CACHE PATH "Install prefix" FORCE)
endif()

set(QV_VERSIONS_DIR lib/qv-observer)
set(QV_VERSION_DIR ${QV_VERSIONS_DIR}/${QV_VERSION})
install(TARGETS qv-observer RUNTIME DESTINATION ${QV_VERSION_DIR}/bin)
install(FILES ${PROJECT_SOURCE_DIR}/config/icons/32x32.png ${PROJECT_SOURCE_DIR}/config/icons/128x128.png
        ${PROJECT_SOURCE_DIR}/config/icons/128x128@2x.png
        DESTINATION ${QV_VERSION_DIR}/share/icons)
install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  # A new pointer renamed over the old one: the switch is one step.
  file(CREATE_LINK ${QV_VERSION} \"\${root}/${QV_VERSIONS_DIR}/.current-install\" SYMBOLIC)
  file(RENAME \"\${root}/${QV_VERSIONS_DIR}/.current-install\" \"\${root}/${QV_VERSIONS_DIR}/current\")
  file(MAKE_DIRECTORY \"\${root}/bin\" \"\${root}/share/applications\" \"\${root}/share/icons/hicolor/128x128/apps\")
  file(CREATE_LINK ../${QV_VERSIONS_DIR}/current/bin/qv-observer \"\${root}/bin/qv-observer\" SYMBOLIC)
  file(CREATE_LINK ../../../../../${QV_VERSIONS_DIR}/current/share/icons/128x128.png
       \"\${root}/share/icons/hicolor/128x128/apps/qv-observer.png\" SYMBOLIC)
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
