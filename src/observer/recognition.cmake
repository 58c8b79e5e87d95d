# Recognition: word forms, addresses, pattern search, the word index,
# keyword scoring, place keys, learned places, window text and
# redaction, calls and meetings, cached AI answers, and the recognition cascade.
add_library(qv_recognition STATIC
  ${CMAKE_CURRENT_LIST_DIR}/text_forms.cpp
  ${CMAKE_CURRENT_LIST_DIR}/addresses.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pattern_set.cpp
  ${CMAKE_CURRENT_LIST_DIR}/word_index.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keywords.cpp
  ${CMAKE_CURRENT_LIST_DIR}/place_keys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/places.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/calls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/answers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recognition.cpp)
target_link_libraries(qv_recognition PUBLIC qv_core ICU::uc ICU::i18n)
