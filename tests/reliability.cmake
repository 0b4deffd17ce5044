# Reliability checks that are not GoogleTest binaries.
#
# The fuzz targets' corpora (fuzz/corpus/<target>/, regression inputs
# included) are replayed by the same target code built with the main
# compiler and a small replay main instead of the fuzzing engine.
include(${PROJECT_SOURCE_DIR}/fuzz/targets.cmake)
if(TARGET tessik-mock AND TARGET tessik-test)
  foreach(_target IN LISTS TESSIK_FUZZ_TARGETS)
    set(_source ${PROJECT_SOURCE_DIR}/fuzz/fuzz-${_target}.cpp)
    if(EXISTS ${_source})
      add_executable(fuzz-${_target}-replay ${_source} ${PROJECT_SOURCE_DIR}/fuzz/replay-main.cpp
                     ${PROJECT_SOURCE_DIR}/module/mock-module-ep3.cpp)
      target_link_libraries(fuzz-${_target}-replay PRIVATE tessik-mock tessik-test tessik-common)
      add_test(NAME fuzz.${_target}.corpus
               COMMAND fuzz-${_target}-replay ${PROJECT_SOURCE_DIR}/fuzz/corpus/${_target})
      set_tests_properties(fuzz.${_target}.corpus PROPERTIES TIMEOUT 120)
    endif()
  endforeach()
endif()

# memcheck over real consumers of the built module: the demo (ours: no error
# and no lost block at all) and pkcs11-tool (somebody else's: nothing that
# memcheck blames on the module). Not in a sanitizer build, whose runtime
# cannot sit beside valgrind; skipped where valgrind or pkcs11-tool is
# missing.
if(TARGET tessik-mock-module AND NOT TESSIK_SANITIZE)
  set(_valgrind_check ${CMAKE_CURRENT_LIST_DIR}/reliability/valgrind-check.sh)
  set(_module $<TARGET_FILE:tessik-mock-module>)
  # The demo is defined by cmake/demo.cmake, read after this file.
  add_test(NAME reliability.valgrind.demo
    COMMAND sh ${_valgrind_check} own ${_module} $<TARGET_FILE:tessik-demo> ${_module})
  set(_tool_runs
    "objects|--login --pin tiwa --list-objects"
    "mechanisms|--list-slots --list-mechanisms"
    "random|--generate-random 20"
    "digest|--hash --mechanism 0x80000006 --input-file ${_valgrind_check}")
  foreach(_run IN LISTS _tool_runs)
    string(REPLACE "|" ";" _run "${_run}")
    list(GET _run 0 _name)
    list(GET _run 1 _args)
    separate_arguments(_args UNIX_COMMAND "${_args}")
    add_test(NAME reliability.valgrind.pkcs11-tool.${_name}
      COMMAND sh ${_valgrind_check} host ${_module} pkcs11-tool --module ${_module} ${_args})
  endforeach()
  # Loading and unloading again and again loses nothing.
  if(TARGET token_notice_driver)
    add_test(NAME reliability.valgrind.reload
      COMMAND sh ${_valgrind_check} own ${_module} $<TARGET_FILE:token_notice_driver> ${_module}
        init-none fin reload init-ok fin reload reload init-ok fin)
    set_tests_properties(reliability.valgrind.reload PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
  endif()
  set_tests_properties(reliability.valgrind.demo PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
  foreach(_run IN LISTS _tool_runs)
    string(REGEX REPLACE "\\|.*" "" _name "${_run}")
    set_tests_properties(reliability.valgrind.pkcs11-tool.${_name} PROPERTIES
      SKIP_RETURN_CODE 77 TIMEOUT 300)
  endforeach()
endif()
