# The viewer's benchmarks; the model generator and the temporary folder are
# the tests' own.
add_executable(bench_viewer ${CMAKE_CURRENT_SOURCE_DIR}/bench_viewer.cpp
  ${PROJECT_SOURCE_DIR}/tests/viewer/tiny_model.cpp ${PROJECT_SOURCE_DIR}/tests/support/temp_dir.cpp)
target_include_directories(bench_viewer PRIVATE ${PROJECT_SOURCE_DIR}/tests/viewer ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(bench_viewer PRIVATE qv_viewer benchmark::benchmark OpenSSL::Crypto)
target_compile_definitions(bench_viewer PRIVATE QV_BENCH_TORCH_PY="${CMAKE_CURRENT_SOURCE_DIR}/bench_viewer_torch.py"
  QV_VIEWER_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/viewer/data")
