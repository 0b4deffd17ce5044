# Runs the demo consumer against the module and compares its standard output
# with the golden text byte for byte. The demo passes the "initialize-arg"
# text, so the module has nothing to report: standard error must stay empty,
# and the exit status must be 0.
#
#   cmake -DDEMO=<demo> -DMODULE=<module> -DGOLDEN=<file> -DACTUAL=<file> -P demo-output.cmake
#
# On a mismatch the actual output is kept in ACTUAL for a closer look.
foreach(_var DEMO MODULE GOLDEN ACTUAL)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "demo-output.cmake needs -D${_var}=...")
  endif()
endforeach()

execute_process(COMMAND ${DEMO} ${MODULE}
  OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _status)
file(READ ${GOLDEN} _want)

set(_problems "")
if(NOT _status STREQUAL "0")
  string(APPEND _problems "the demo exited with status ${_status}\n")
endif()
if(NOT _err STREQUAL "")
  string(APPEND _problems "the demo wrote to standard error:\n${_err}")
endif()
if(NOT _out STREQUAL _want)
  file(WRITE ${ACTUAL} "${_out}")
  string(APPEND _problems
    "the output differs from ${GOLDEN} (actual output kept in ${ACTUAL})\n"
    "--- expected\n${_want}--- actual\n${_out}")
endif()

if(_problems STREQUAL "")
  file(REMOVE ${ACTUAL})
  message(STATUS "the demo's output matches ${GOLDEN}")
else()
  # Printed as it is; a fatal error would re-wrap the lines.
  message("${_problems}")
  message(FATAL_ERROR "the demo consumer's run does not match ${GOLDEN}")
endif()
