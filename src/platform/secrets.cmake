# The credential store of the Linux build: libsecret over the session bus.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET GLOBAL libsecret-1)
add_library(qv_platform_secrets STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/secret_store_libsecret.cpp)
target_link_libraries(qv_platform_secrets PUBLIC qv_core PRIVATE PkgConfig::LIBSECRET)
