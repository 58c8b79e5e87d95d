add_executable(test_tick ${CMAKE_CURRENT_LIST_DIR}/test_tick.cpp)
target_link_libraries(test_tick PRIVATE qv_tick qv_standin qv_test_doubles GTest::gtest_main)
gtest_discover_tests(test_tick DISCOVERY_TIMEOUT 60)

# The real program on a private X server with a window manager.
add_executable(test_observing_program ${CMAKE_CURRENT_LIST_DIR}/test_observing_program.cpp)
target_link_libraries(test_observing_program PRIVATE qv_standin qv_program_run GTest::gtest_main)
gtest_discover_tests(test_observing_program DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 240 COST 100)
