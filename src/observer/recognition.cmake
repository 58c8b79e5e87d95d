# Recognition: the matcher, place keys, learned places, window text and
# redaction, calls and meetings, and the recognition cascade.
add_library(qv_recognition STATIC
  ${CMAKE_CURRENT_LIST_DIR}/matcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/place_keys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/places.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/calls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recognition.cpp)
target_link_libraries(qv_recognition PUBLIC qv_core ICU::uc ICU::i18n)

# The AI question spawns; their bodies come with the AI question tasks.
add_library(qv_ai_asks STATIC ${CMAKE_CURRENT_LIST_DIR}/ai_asks.cpp)
target_link_libraries(qv_ai_asks PUBLIC qv_core)
