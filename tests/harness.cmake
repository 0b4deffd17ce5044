# Test programs built on the harness. harness_test runs them as children and
# compares their TAP output, standard error and exit status with the exact
# expected text.
if(TARGET tessik-test)
  set(_harness_dir ${PROJECT_BINARY_DIR}/tests/harness)
  foreach(_program harness-sample harness-cxx)
    file(GLOB _program_source ${CMAKE_CURRENT_LIST_DIR}/harness/${_program}.c*)
    add_executable(${_program} ${_program_source})
    target_link_libraries(${_program} PRIVATE tessik-test tessik-common)
    set_target_properties(${_program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${_harness_dir})
    if(TARGET harness_test)
      add_dependencies(harness_test ${_program})
    endif()
  endforeach()
  if(TARGET harness_test)
    target_compile_definitions(harness_test PRIVATE TESSIK_HARNESS_DIR="${_harness_dir}")
  endif()
endif()

# The example program users copy, built from the source tree: its tests must
# pass, and a TAP consumer must accept its output.
if(TARGET tessik-mock AND TARGET tessik-test)
  add_executable(token-example ${PROJECT_SOURCE_DIR}/examples/token-example.c)
  target_link_libraries(token-example PRIVATE tessik-mock tessik-test tessik-common)
  set_target_properties(token-example PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/examples)
  add_test(NAME example.token-example COMMAND token-example)
  find_program(TESSIK_PROVE prove)
  if(TESSIK_PROVE)
    add_test(NAME example.prove COMMAND ${TESSIK_PROVE} $<TARGET_FILE:token-example>)
  endif()
endif()
