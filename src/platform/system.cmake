# What the libraries ask of the operating system: whole files, the user's
# data folder and the bridge's loopback sockets (POSIX on Linux).
add_library(qv_platform_system STATIC
  ${CMAKE_CURRENT_LIST_DIR}/linux/posix_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/data_dir.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/posix_loopback.cpp)
target_include_directories(qv_platform_system PUBLIC ${PROJECT_SOURCE_DIR}/src)
