# The viewer's benchmarks; the model generator is the tests' own.
add_executable(bench_viewer ${CMAKE_CURRENT_SOURCE_DIR}/bench_viewer.cpp
  ${PROJECT_SOURCE_DIR}/tests/viewer/tiny_model.cpp)
target_include_directories(bench_viewer PRIVATE ${PROJECT_SOURCE_DIR}/tests/viewer)
target_link_libraries(bench_viewer PRIVATE qv_viewer benchmark::benchmark OpenSSL::Crypto)
target_compile_definitions(bench_viewer PRIVATE QV_BENCH_TORCH_PY="${CMAKE_CURRENT_SOURCE_DIR}/bench_viewer_torch.py"
  QV_VIEWER_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/viewer/data")
