# The misuse checks (TESSIK_CHECK) as consumers meet them, through the
# loaded module: a consumer for each finding that makes exactly that
# mistake, and well-behaved consumers (the demo, pkcs11-tool) that must get
# none. Read after consumers.cmake, whose host preload for the sanitizer
# builds it uses; examples/python checks its own tests for findings, and the
# Go and Java examples of docs/consumers.md run with the checks on there.
set(_check_dir ${CMAKE_CURRENT_LIST_DIR}/check)

if(TARGET tessik-mock-module)
  add_executable(check_mistakes ${_check_dir}/mistakes.c)
  target_include_directories(check_mistakes PRIVATE ${PROJECT_SOURCE_DIR}/common)
  target_link_libraries(check_mistakes PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
  add_dependencies(check_mistakes tessik-mock-module)

  # Each mistake and the codes it must give, in order: an operation or a
  # search left running is found in a session left open.
  set(_mistakes
    "none|"
    "session-leak|session-leak"
    "operation-leak|session-leak operation-leak"
    "search-leak|session-leak search-leak"
    "finalize-missed|finalize-missed"
    "stale-handle|stale-handle"
    "unknown-handle|unknown-handle"
    "operation-active|operation-active"
    "search-active|search-active"
    "operation-replaced|operation-replaced"
    "login-active|login-active"
    "attribute-length|attribute-length"
    "length-ignored|length-ignored"
    "concurrent-calls|concurrent-calls"
    "fork-uninitialized|fork-uninitialized"
    "label-not-padded|label-not-padded"
    "pin-empty|pin-empty"
    "session-read-only|session-read-only"
    "not-logged-in|not-logged-in")
  foreach(_row IN LISTS _mistakes)
    string(REPLACE "|" ";" _row "${_row}")
    list(GET _row 0 _code)
    list(GET _row 1 _want)
    add_test(NAME checks.mistake-${_code}
      COMMAND sh ${_check_dir}/expect-findings.sh
        ${CMAKE_CURRENT_BINARY_DIR}/check-${_code}.jsonl "${_want}"
        $<TARGET_FILE:check_mistakes> $<TARGET_FILE:tessik-mock-module> ${_code})
    set_tests_properties(checks.mistake-${_code} PROPERTIES TIMEOUT 60
      ENVIRONMENT_MODIFICATION "${_controls_unset}")
  endforeach()

  # The demo, well behaved, gets no finding.
  add_test(NAME checks.quiet-demo
    COMMAND sh ${_check_dir}/expect-findings.sh ${CMAKE_CURRENT_BINARY_DIR}/check-demo.jsonl ""
      $<TARGET_FILE:tessik-demo> $<TARGET_FILE:tessik-mock-module>)
  set_tests_properties(checks.quiet-demo PROPERTIES TIMEOUT 60)

  # pkcs11-tool, for the runs that list, read, log in and test everything
  # it knows (the standard mechanisms on for --test), gets no finding.
  find_program(_pkcs11_tool pkcs11-tool)
  set(_tool_runs
    "list|-L"
    "objects|-O"
    "login|-O --login --pin tiwa"
    "mechanisms|-M"
    "test|--test --login --pin tiwa")
  foreach(_row IN LISTS _tool_runs)
    string(REPLACE "|" ";" _row "${_row}")
    list(GET _row 0 _name)
    list(GET _row 1 _args)
    separate_arguments(_args UNIX_COMMAND "${_args}")
    if(_pkcs11_tool)
      add_test(NAME checks.quiet-pkcs11-tool-${_name}
        COMMAND sh ${_check_dir}/expect-findings.sh
          ${CMAKE_CURRENT_BINARY_DIR}/check-pkcs11-tool-${_name}.jsonl ""
          ${_pkcs11_tool} --module $<TARGET_FILE:tessik-mock-module> ${_args})
      set(_env "TESSIK_QUIET=1")
      if(_name STREQUAL "test")
        list(APPEND _env "TESSIK_MECHANISMS=standard")
      endif()
      if(_host_preload)
        list(APPEND _env TESSIK_HOST_PRELOAD=${_host_preload} ${_host_options})
      endif()
      set_tests_properties(checks.quiet-pkcs11-tool-${_name} PROPERTIES ENVIRONMENT "${_env}")
    else()
      add_test(NAME checks.quiet-pkcs11-tool-${_name}
        COMMAND sh -c "echo 'SKIP: pkcs11-tool not found; install the opensc package (Debian: apt-get install opensc)'; exit 77")
    endif()
    set_tests_properties(checks.quiet-pkcs11-tool-${_name} PROPERTIES
      SKIP_RETURN_CODE 77 TIMEOUT 60)
  endforeach()
endif()
