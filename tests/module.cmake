# The module's entry source built into a harness test program, so that the
# initialization check meets a running harness test (loaded as a module it
# never does: the module carries a harness of its own with no test in it).
add_executable(token_override_harness
  ${CMAKE_CURRENT_SOURCE_DIR}/module/override_harness.cpp
  ${PROJECT_SOURCE_DIR}/module/mock-module-ep3.cpp)
target_link_libraries(token_override_harness PRIVATE tessik-mock)
if(TARGET module_test)
  target_compile_definitions(module_test PRIVATE
    TOKEN_OVERRIDE_HARNESS="$<TARGET_FILE:token_override_harness>")
  add_dependencies(module_test token_override_harness)
endif()

# A consumer in a process of its own, for what the loaded module writes to
# standard error once per process and under TESSIK_QUIET.
add_executable(token_notice_driver ${CMAKE_CURRENT_SOURCE_DIR}/module/notice_driver.cpp)
target_include_directories(token_notice_driver PRIVATE ${PROJECT_SOURCE_DIR}/common)
target_link_libraries(token_notice_driver PRIVATE ${CMAKE_DL_LIBS})
if(TARGET module_test)
  target_compile_definitions(module_test PRIVATE
    TOKEN_NOTICE_DRIVER="$<TARGET_FILE:token_notice_driver>")
  add_dependencies(module_test token_notice_driver)
endif()

# A consumer that module_test runs set-user-ID, to see that the module
# ignores TESSIK_FAIL and TESSIK_TRACE in a privileged process.
add_executable(module_controls_child ${CMAKE_CURRENT_SOURCE_DIR}/module/controls_child.c)
target_include_directories(module_controls_child PRIVATE ${PROJECT_SOURCE_DIR}/common)
target_link_libraries(module_controls_child PRIVATE ${CMAKE_DL_LIBS})
if(TARGET module_test)
  target_compile_definitions(module_test PRIVATE
    MODULE_CONTROLS_CHILD="$<TARGET_FILE:module_controls_child>")
  add_dependencies(module_test module_controls_child)
endif()
