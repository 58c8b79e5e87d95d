add_executable(bench_recognition ${CMAKE_CURRENT_LIST_DIR}/bench_recognition.cpp)
target_link_libraries(bench_recognition PRIVATE qv_recognition benchmark::benchmark)
