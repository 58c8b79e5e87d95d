add_executable(bench_recognition ${CMAKE_CURRENT_LIST_DIR}/bench_recognition.cpp)
target_link_libraries(bench_recognition PRIVATE qv_recognition benchmark::benchmark)

# Writes the answers to 20,000 random texts, for comparing two builds.
add_executable(compare_recognition ${CMAKE_CURRENT_LIST_DIR}/compare_recognition.cpp)
target_link_libraries(compare_recognition PRIVATE qv_recognition)

add_executable(bench_recognition_scale ${CMAKE_CURRENT_LIST_DIR}/bench_recognition_scale.cpp)
target_link_libraries(bench_recognition_scale PRIVATE qv_recognition benchmark::benchmark)
