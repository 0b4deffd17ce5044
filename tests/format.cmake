# The format check: every C and C++ source of the project (the .c, .cpp, .h,
# .hpp and .inc files of the directories below) must be as clang-format leaves
# it under the committed .clang-format. A file that drifts fails the check;
# `clang-format -i FILE` mends it. Without clang-format (Debian:
# clang-format) the check skips and says what to install.
#
# This file has two uses. Included from tests/CMakeLists.txt it adds the
# test. Run with `cmake -P` (by the test) it is the check itself:
#   cmake -DCLANG_FORMAT=<program> -DSOURCE_DIR=<tree> -P format.cmake
# The files are listed when the check runs, so a new one is checked
# without editing anything.
set(_format_dirs bench common demo examples fuzz module tests)

if(CMAKE_SCRIPT_MODE_FILE)
  set(_files)
  foreach(_dir IN LISTS _format_dirs)
    foreach(_ext c cpp h hpp inc)
      file(GLOB_RECURSE _found LIST_DIRECTORIES false RELATIVE "${SOURCE_DIR}"
           "${SOURCE_DIR}/${_dir}/*.${_ext}")
      list(APPEND _files ${_found})
    endforeach()
  endforeach()
  list(SORT _files)
  if(NOT _files)
    message(FATAL_ERROR "format: no C or C++ source found under ${SOURCE_DIR}")
  endif()
  # One run over every file; each drifting place is reported as
  # "<file>:<line>:<column>: error: ...".
  execute_process(COMMAND "${CLANG_FORMAT}" --dry-run -Werror ${_files}
                  WORKING_DIRECTORY "${SOURCE_DIR}"
                  RESULT_VARIABLE _rv OUTPUT_QUIET ERROR_VARIABLE _report)
  set(_drifting)
  if(NOT _rv EQUAL 0)
    string(REGEX MATCHALL "[^\n]+:[0-9]+:[0-9]+: error:" _places "${_report}")
    foreach(_place IN LISTS _places)
      string(REGEX REPLACE ":[0-9]+:[0-9]+: error:$" "" _file "${_place}")
      list(APPEND _drifting ${_file})
    endforeach()
    list(REMOVE_DUPLICATES _drifting)
    if(NOT _drifting)
      message(FATAL_ERROR "format: ${CLANG_FORMAT} failed:\n${_report}")
    endif()
  endif()
  list(LENGTH _files _checked)
  if(_drifting)
    list(LENGTH _drifting _count)
    list(JOIN _drifting "\n  " _list)
    message(FATAL_ERROR "format: ${_count} of ${_checked} files drift from .clang-format "
                        "(clang-format -i FILE mends one; clang-format --dry-run FILE "
                        "shows where):\n  ${_list}")
  endif()
  message(STATUS "format: ${_checked} files as clang-format leaves them")
  return()
endif()

find_program(TESSIK_CLANG_FORMAT NAMES clang-format clang-format-14
  DOC "clang-format, for the format check of the sources")
if(TESSIK_CLANG_FORMAT)
  add_test(NAME format.clang-format
    COMMAND ${CMAKE_COMMAND} -DCLANG_FORMAT=${TESSIK_CLANG_FORMAT}
            -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -P ${CMAKE_CURRENT_LIST_FILE})
else()
  add_test(NAME format.clang-format
    COMMAND sh -c "echo 'SKIP: clang-format not found; install it (Debian: apt-get install clang-format) or set TESSIK_CLANG_FORMAT'; exit 77")
endif()
set_tests_properties(format.clang-format PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
