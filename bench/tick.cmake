add_executable(bench_tick ${CMAKE_CURRENT_LIST_DIR}/bench_tick.cpp $<TARGET_OBJECTS:qv_stubs>)
target_link_libraries(bench_tick PRIVATE qv_tick qv_senses qv_viewer benchmark::benchmark)
