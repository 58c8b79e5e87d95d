# The server client and the claims' requests against the loopback stand-in (built with the tests).
if(TARGET qv_standin)
  add_executable(bench_api ${CMAKE_CURRENT_LIST_DIR}/bench_api.cpp)
  target_link_libraries(bench_api PRIVATE qv_engine qv_standin benchmark::benchmark)
endif()
