pkg_check_modules(QV_SENSES_TEST_X11 REQUIRED IMPORTED_TARGET x11)
find_package(OpenMP REQUIRED)
add_library(qv_x_test_session STATIC x_test_session.cpp)
target_include_directories(qv_x_test_session PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(qv_x_test_session PUBLIC PkgConfig::QV_SENSES_TEST_X11)

# The screen-text engine's sections go through libgomp, the OpenMP of the
# program's compiler; a clang build (the sanitizer one) compiles OpenMP for
# its own runtime and never reaches them, so their test is left out there.
set(QV_ENGINE_THREADS_TEST $<$<CXX_COMPILER_ID:GNU>:test_engine_threads.cpp>)
# Xlib's macros would reach the file compiled beside it in a batch.
set_source_files_properties(test_watcher.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
add_executable(qv_platform_senses_tests test_watcher.cpp ${QV_ENGINE_THREADS_TEST})
target_link_libraries(qv_platform_senses_tests PRIVATE qv_senses qv_x_test_session qv_temp_dir PkgConfig::QV_SENSES_TEST_X11
  OpenMP::OpenMP_CXX GTest::gtest_main)
gtest_discover_tests(qv_platform_senses_tests DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "OMP_THREAD_LIMIT=1")

# Windows full of text for the screen-text tests and benchmarks.
pkg_check_modules(QV_TEXT_SCENES REQUIRED IMPORTED_TARGET pangocairo)
add_library(qv_text_scenes STATIC text_scenes.cpp)
target_include_directories(qv_text_scenes PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qv_text_scenes PUBLIC PkgConfig::QV_TEXT_SCENES PkgConfig::QV_SENSES_TEST_X11)

add_executable(qv_band_pass_tests test_band_pass.cpp)
target_include_directories(qv_band_pass_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(qv_band_pass_tests PRIVATE qv_senses qv_text_scenes qv_x_test_session GTest::gtest_main)
gtest_discover_tests(qv_band_pass_tests DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "OMP_THREAD_LIMIT=1" COST 50)
