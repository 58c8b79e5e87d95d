find_package(CURL REQUIRED)
add_executable(qv_senses_tests test_bridge.cpp test_onair.cpp test_ocr.cpp test_watcher_rules.cpp)
target_link_libraries(qv_senses_tests PRIVATE qv_senses qv_test_doubles CURL::libcurl GTest::gtest_main)
gtest_discover_tests(qv_senses_tests DISCOVERY_TIMEOUT 60)
