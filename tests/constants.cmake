# The constant tables are checked against an independent PKCS #11 header,
# the one of the NSS development files (libnss3-dev): the preprocessor lists
# the constants those headers define, this file turns the list into rows of
# a figures table, and constants_test compares every name both sides know.
#
# Run with -P (by the build), this file is the list-to-rows step itself:
#   cmake -DMACROS=<output of -E -dM> -DFIGURES=<rows to write> -P constants.cmake
if(CMAKE_SCRIPT_MODE_FILE)
  file(STRINGS "${MACROS}" _lines
       REGEX "^#define (CK[AOTCKMSUR]|CK_CERTIFICATE_CATEGORY)_[A-Za-z0-9_]+ ")
  set(_rows "")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "^#define ([A-Za-z0-9_]+) .*" "\\1" _name "${_line}")
    string(APPEND _rows "    {\"${_name}\", static_cast<unsigned long>(${_name})},\n")
  endforeach()
  if(_rows STREQUAL "")
    message(FATAL_ERROR "no PKCS #11 constant found in ${MACROS}")
  endif()
  file(WRITE "${FIGURES}" "${_rows}")
  return()
endif()

if(NOT TARGET constants_test)
  return()
endif()

find_path(TESSIK_NSS_INCLUDE_DIR pkcs11t.h PATH_SUFFIXES nss)
find_path(TESSIK_NSPR_INCLUDE_DIR prtypes.h PATH_SUFFIXES nspr)
if(NOT TESSIK_NSS_INCLUDE_DIR OR NOT TESSIK_NSPR_INCLUDE_DIR)
  # constants_test then fails its cross-check, saying what is missing.
  message(WARNING "NSS headers not found (install libnss3-dev): "
                  "the constant tables cannot be cross-checked")
  return()
endif()

set(_nss_macros ${CMAKE_CURRENT_BINARY_DIR}/constants-nss-macros.txt)
set(_nss_figures ${CMAKE_CURRENT_BINARY_DIR}/constants-nss-figures.inc)
add_custom_command(
  OUTPUT ${_nss_figures}
  COMMAND ${CMAKE_CXX_COMPILER} -E -dM -x c++ -DTESSIK_NSS_MACROS_ONLY
          -isystem ${TESSIK_NSS_INCLUDE_DIR} -isystem ${TESSIK_NSPR_INCLUDE_DIR}
          ${CMAKE_CURRENT_LIST_DIR}/constants-nss.cpp -o ${_nss_macros}
  COMMAND ${CMAKE_COMMAND} -DMACROS=${_nss_macros} -DFIGURES=${_nss_figures}
          -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/constants-nss.cpp ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Listing the constants of the NSS PKCS #11 headers"
  VERBATIM)

# A translation unit of its own: the NSS headers must never meet ours.
add_library(constants-nss-figures OBJECT ${CMAKE_CURRENT_LIST_DIR}/constants-nss.cpp ${_nss_figures})
target_include_directories(constants-nss-figures SYSTEM PRIVATE
                           ${TESSIK_NSS_INCLUDE_DIR} ${TESSIK_NSPR_INCLUDE_DIR})
target_include_directories(constants-nss-figures PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
target_link_libraries(constants_test PRIVATE constants-nss-figures)
target_compile_definitions(constants_test PRIVATE TESSIK_NSS_FIGURES=1)
