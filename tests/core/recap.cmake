add_executable(test_recap ${CMAKE_CURRENT_LIST_DIR}/test_recap.cpp)
target_link_libraries(test_recap PRIVATE qv_core qv_test_doubles GTest::gtest_main)
gtest_discover_tests(test_recap DISCOVERY_TIMEOUT 60)
