add_executable(bench_tick ${CMAKE_CURRENT_LIST_DIR}/bench_tick.cpp)
# The header-only stand-ins of tests/support, also when the tests are not built.
target_include_directories(bench_tick PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(bench_tick PRIVATE qv_engine benchmark::benchmark)
