# Installing verified release packages into the installed layout, and the
# restart into the current version.
add_library(qv_platform_installer STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/installer_linux.cpp)
target_link_libraries(qv_platform_installer PUBLIC qv_core PRIVATE qv_release)
