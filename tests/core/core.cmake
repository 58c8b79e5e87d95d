# Tests of the application core: the strict reader, the records, the day
# files, the settings with an in-memory credential store, the held context, the
# Unicode text rules.
add_executable(test_core
  ${CMAKE_CURRENT_LIST_DIR}/test_json_read.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_day_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_unicode.cpp)
target_link_libraries(test_core PRIVATE qv_core qv_test_doubles GTest::gtest_main)
gtest_discover_tests(test_core DISCOVERY_TIMEOUT 60)
