add_executable(test_core_smoke ${CMAKE_CURRENT_LIST_DIR}/test_smoke.cpp)
target_link_libraries(test_core_smoke PRIVATE qv_core GTest::gtest_main)
gtest_discover_tests(test_core_smoke DISCOVERY_TIMEOUT 60)
