# Fails when a kernel object defines a shared (weak or global) symbol other
# than its entry point and the instances of its own renamed Eigen namespace.
foreach(obj ${OBJECTS})
  execute_process(COMMAND ${NM} -C --defined-only ${obj} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${obj}")
  endif()
  string(REPLACE "\n" ";" lines "${out}")
  foreach(line ${lines})
    if(line MATCHES "^[0-9a-f]+ [WVTuBD] (.*)$")
      set(sym "${CMAKE_MATCH_1}")
      # (The type information of a function type, which clang's function
      # sanitizer emits, names only types and is the same in every kernel.)
      if(NOT sym MATCHES "^qv::kernel::(forward|matmul)_" AND NOT sym MATCHES "Eigen_qv_" AND NOT sym MATCHES "^DW\\.ref\\."
         AND NOT sym MATCHES "^typeinfo (name )?for .*\\)$")
        message(FATAL_ERROR "${obj}: shared symbol outside the kernel's namespace: ${sym}")
      endif()
    endif()
  endforeach()
endforeach()
