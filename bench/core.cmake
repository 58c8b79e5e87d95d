# The strict reader and the writer on a day's journal and the learned places,
# beside nlohmann's own parser on the same bytes.
add_executable(bench_core ${CMAKE_CURRENT_LIST_DIR}/bench_core.cpp)
target_link_libraries(bench_core PRIVATE qv_core benchmark::benchmark)
