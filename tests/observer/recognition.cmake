add_executable(test_recognition
  ${CMAKE_CURRENT_LIST_DIR}/test_matcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_place_keys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_places.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_window_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_calls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_recognition.cpp)
target_link_libraries(test_recognition PRIVATE qv_recognition qv_test_doubles GTest::gtest_main)
gtest_discover_tests(test_recognition DISCOVERY_TIMEOUT 60)
