# The header test: our PKCS #11 header against the NSS header, and our header
# compiled as strict C.
#
# This file has two uses. Included from tests/CMakeLists.txt it sets up the
# test's extra units. Run with `cmake -P` (from the build step below) it
# lists every #define of our header into pkcs11_header_names.inc, so the
# comparison always covers every name the header has, however it grows.

if(CMAKE_SCRIPT_MODE_FILE)
  file(STRINGS "${HEADER}" _lines REGEX "^[ \t]*#[ \t]*define[ \t]+[A-Za-z_]")
  set(_out "/* Generated from common/pkcs11.h by tests/pkcs11_header.cmake. */\n")
  set(_count 0)
  foreach(_line IN LISTS _lines)
    string(REGEX MATCH "define[ \t]+([A-Za-z_][A-Za-z0-9_]*)(\\(?)" _match "${_line}")
    set(_name "${CMAKE_MATCH_1}")
    # The include guard is no constant; function-like macros have no value.
    if(_name MATCHES "^TESSIK_" OR NOT "${CMAKE_MATCH_2}" STREQUAL "")
      continue()
    endif()
    string(APPEND _out "#ifdef ${_name}\nPKCS11_CONSTANT(${_name})\n#else\nPKCS11_ABSENT(${_name})\n#endif\n")
    math(EXPR _count "${_count} + 1")
  endforeach()
  if(_count EQUAL 0)
    message(FATAL_ERROR "no #define found in ${HEADER}")
  endif()
  file(WRITE "${OUT}.new" "${_out}")
  file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUT}.new")
  return()
endif()

if(NOT TARGET pkcs11_header_test)
  return()
endif()

set(_pkcs11_gen_dir ${CMAKE_CURRENT_BINARY_DIR}/pkcs11_header)
set(_pkcs11_names ${_pkcs11_gen_dir}/pkcs11_header_names.inc)
add_custom_command(
  OUTPUT ${_pkcs11_names}
  COMMAND ${CMAKE_COMMAND} -DHEADER=${PROJECT_SOURCE_DIR}/common/pkcs11.h
          -DOUT=${_pkcs11_names} -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${PROJECT_SOURCE_DIR}/common/pkcs11.h ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Listing the names common/pkcs11.h defines"
  VERBATIM)
target_sources(pkcs11_header_test PRIVATE ${_pkcs11_names})
target_include_directories(pkcs11_header_test PRIVATE
  ${_pkcs11_gen_dir} ${CMAKE_CURRENT_SOURCE_DIR})

# Our header as strict ISO C11, linked into the test so that its figures can
# be compared with the C++ view.
add_library(pkcs11_header_c OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/pkcs11_header_c.c)
set_target_properties(pkcs11_header_c PROPERTIES
  C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(pkcs11_header_c PRIVATE -pedantic-errors)
target_include_directories(pkcs11_header_c PRIVATE
  ${PROJECT_SOURCE_DIR}/common ${CMAKE_CURRENT_SOURCE_DIR})
target_sources(pkcs11_header_test PRIVATE $<TARGET_OBJECTS:pkcs11_header_c>)

# The NSS header (Debian: libnss3-dev) is the independent reference. It is
# used by this test's own unit only and never by the product. Without it the
# cross-check skips and says what to install.
find_path(TESSIK_NSS_INCLUDE_ROOT nss/pkcs11t.h)
find_path(TESSIK_NSPR_INCLUDE_DIR prtypes.h PATH_SUFFIXES nspr nspr4)
if(TESSIK_NSS_INCLUDE_ROOT AND TESSIK_NSPR_INCLUDE_DIR)
  set(_pkcs11_nss_unit ${CMAKE_CURRENT_SOURCE_DIR}/pkcs11_header_nss.cpp)
  target_sources(pkcs11_header_test PRIVATE ${_pkcs11_nss_unit})
  # -isystem, so that the reference header's own warnings are not ours; the
  # default /usr/include is left alone, re-adding it breaks #include_next.
  set(_pkcs11_nss_flags -isystem ${TESSIK_NSPR_INCLUDE_DIR})
  if(NOT TESSIK_NSS_INCLUDE_ROOT IN_LIST CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    list(APPEND _pkcs11_nss_flags -isystem ${TESSIK_NSS_INCLUDE_ROOT})
  endif()
  set_source_files_properties(${_pkcs11_nss_unit} PROPERTIES
    COMPILE_OPTIONS "${_pkcs11_nss_flags}")
  target_compile_definitions(pkcs11_header_test PRIVATE TESSIK_HAVE_NSS_PKCS11=1)
else()
  message(STATUS "NSS PKCS #11 header not found: the header cross-check "
                 "will skip (install libnss3-dev)")
endif()
