# The state lock while a context comes in through the resync, against the
# loopback stand-in (built with the tests).
if(TARGET qv_standin)
  add_executable(bench_context_lock ${CMAKE_CURRENT_LIST_DIR}/bench_context_lock.cpp)
  target_link_libraries(bench_context_lock PRIVATE qv_engine qv_standin qv_test_doubles benchmark::benchmark)
endif()
