# src/core includes nothing of the modules built on it.
add_test(NAME core_is_a_leaf COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-core-leaf)
