# An automatic filing pass and the AI question bodies (built with the tests,
# whose stand-in the pass posts to).
if(TARGET qv_standin)
  add_executable(bench_filing ${CMAKE_CURRENT_LIST_DIR}/bench_filing.cpp)
  target_link_libraries(bench_filing PRIVATE qv_api qv_standin benchmark::benchmark)
endif()
