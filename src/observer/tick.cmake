add_library(qv_tick STATIC
  ${CMAKE_CURRENT_LIST_DIR}/claims.cpp
  ${CMAKE_CURRENT_LIST_DIR}/day_journal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/status.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tick.cpp
  ${CMAKE_CURRENT_LIST_DIR}/claim_commands.cpp)
target_link_libraries(qv_tick PUBLIC qv_recognition qv_ai_asks qv_api qv_senses qv_viewer qv_core)

# The real senses, kept apart so that tests of the pass need no display.
add_library(qv_tick_senses STATIC ${CMAKE_CURRENT_LIST_DIR}/tick_senses.cpp)
target_link_libraries(qv_tick_senses PUBLIC qv_tick qv_senses qv_viewer)
