# tessik_test_program(TARGET DEFINE TEST...): each TEST program that exists
# finds the helper program TARGET through the compile definition DEFINE and
# is built after it.
function(tessik_test_program target define)
  foreach(_test IN LISTS ARGN)
    if(TARGET ${_test})
      target_compile_definitions(${_test} PRIVATE ${define}="$<TARGET_FILE:${target}>")
      add_dependencies(${_test} ${target})
    endif()
  endforeach()
endfunction()

# The module's entry source built into a harness test program, so that the
# initialization check meets a running harness test (loaded as a module it
# never does: the module carries a harness of its own with no test in it).
add_executable(token_override_harness
  ${CMAKE_CURRENT_SOURCE_DIR}/module/override_harness.cpp
  ${PROJECT_SOURCE_DIR}/module/mock-module-ep3.cpp)
target_link_libraries(token_override_harness PRIVATE tessik-mock)
tessik_test_program(token_override_harness TOKEN_OVERRIDE_HARNESS module_test)

# A consumer in a process of its own, for what the loaded module writes to
# standard error once per process and under TESSIK_QUIET.
add_executable(token_notice_driver ${CMAKE_CURRENT_SOURCE_DIR}/module/notice_driver.cpp)
target_include_directories(token_notice_driver PRIVATE ${PROJECT_SOURCE_DIR}/common)
target_link_libraries(token_notice_driver PRIVATE ${CMAKE_DL_LIBS})
tessik_test_program(token_notice_driver TOKEN_NOTICE_DRIVER module_test)

# A consumer that the tests run set-user-ID or set-group-ID, to see that the
# module ignores TESSIK_FAIL, TESSIK_TRACE and TESSIK_OBJECTS in a
# privileged process.
add_executable(module_controls_child ${CMAKE_CURRENT_SOURCE_DIR}/module/controls_child.c)
target_include_directories(module_controls_child PRIVATE ${PROJECT_SOURCE_DIR}/common)
target_link_libraries(module_controls_child PRIVATE ${CMAKE_DL_LIBS})
tessik_test_program(module_controls_child MODULE_CONTROLS_CHILD module_test mock_objects_file_test)

# The sanitizers the build runs under, for the test of the libraries the
# module needs (each brings its runtime).
if(TARGET module_test)
  list(JOIN TESSIK_SANITIZE "," _sanitize_list)
  target_compile_definitions(module_test PRIVATE TESSIK_SANITIZE_LIST="${_sanitize_list}")
endif()
