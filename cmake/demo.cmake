# The demo consumer: a small C program that loads the built module by its
# path and walks a typical request through the function list, printing each
# call and its result. `cmake --workflow --preset demo` builds and runs it
# through the run-demo target.
add_executable(tessik-demo ${PROJECT_SOURCE_DIR}/demo/demo.c)
# Only our PKCS #11 header is shared with the module; the demo links nothing
# of the project, as a consumer would not.
target_include_directories(tessik-demo PRIVATE ${PROJECT_SOURCE_DIR}/common)
target_link_libraries(tessik-demo PRIVATE ${CMAKE_DL_LIBS})

if(TARGET tessik-mock-module)
  add_dependencies(tessik-demo tessik-mock-module)
  add_custom_target(run-demo
    COMMAND tessik-demo $<TARGET_FILE:tessik-mock-module>
    DEPENDS tessik-demo tessik-mock-module
    COMMENT "Running the demo consumer against the built module"
    USES_TERMINAL
    VERBATIM)
endif()
