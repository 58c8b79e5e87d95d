# The libsecret credential store, against the throwaway keyring of the test
# session and in child processes without a usable store.
add_executable(test_platform_secrets ${CMAKE_CURRENT_LIST_DIR}/test_secret_store_libsecret.cpp)
target_link_libraries(test_platform_secrets PRIVATE qv_core qv_platform qv_temp_dir PkgConfig::LIBSECRET GTest::gtest_main)
# The LibsecretChild tests run only as child processes of the others.
gtest_discover_tests(test_platform_secrets DISCOVERY_TIMEOUT 60 TEST_FILTER "-LibsecretChild.*")
