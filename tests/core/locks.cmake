# The lock discipline that the clang build compiles with: correct forms against
# the real headers compile, and an unlocked read of a state field, a call that
# needs the lock made without it, a call that takes the lock made with it held,
# and locks taken against their order are each refused by the analysis. With
# clang++-16 in the g++ build too (setup-deps installs it).
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(qv_lock_clang ${CMAKE_CXX_COMPILER})
else()
  find_program(qv_lock_clang clang++-16 REQUIRED)
endif()
add_test(NAME locks_check_refuses_planted_faults
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-locks ${qv_lock_clang} -std=c++2b -U__cpp_concepts
                 -D__cpp_concepts=202002L ${QV_THREAD_SAFETY_FLAGS} -I${PROJECT_SOURCE_DIR}/src)
