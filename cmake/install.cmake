# Installation for users' own test programs:
#   ${libdir}/pkcs11/libtessik-mock-module.so      the loadable module
#   ${libdir}/libtessik-{common,mock,test}.a        static libraries (PIC)
#   ${includedir}/tessik/*.h                        their headers
#   ${libdir}/pkgconfig/tessik-mock.pc              pkg-config
#   ${libdir}/cmake/tessik-mock/                    find_package(tessik-mock)
# Both the pkg-config file and the CMake package find the tree relative to
# themselves, so an installed tree can be moved or installed with --prefix.
include(CMakePackageConfigHelpers)

set(TESSIK_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/tessik-mock)
set(TESSIK_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/pkcs11)

install(TARGETS tessik-common tessik-test tessik-mock tessik-mock-module
  EXPORT tessik-mock-targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${TESSIK_INSTALL_MODULEDIR})

# Public headers: the ones each library lists in common/CMakeLists.txt.
install(FILES ${TESSIK_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tessik)

install(EXPORT tessik-mock-targets
  NAMESPACE tessik::
  FILE tessik-mock-targets.cmake
  DESTINATION ${TESSIK_INSTALL_CMAKEDIR})

file(WRITE ${PROJECT_BINARY_DIR}/tessik-mock-config.cmake.in [=[
# tessik-mock: the mock PKCS #11 token for test programs.
#   tessik::tessik-mock         the token, linked directly (with the harness
#                               and the support library)
#   tessik::tessik-test         the TAP harness (with the support library)
#   tessik::tessik-common       the support library
#   tessik::tessik-mock-module  the loadable module, for dlopen
#   TESSIK_MOCK_MODULE          the module's installed path
# The libraries are C++ inside: enable CXX in the project that links them,
# even for a C test program.
@PACKAGE_INIT@
include(CMakeFindDependencyMacro)
find_dependency(Threads)
find_dependency(OpenSSL 3 COMPONENTS Crypto)
include("${CMAKE_CURRENT_LIST_DIR}/tessik-mock-targets.cmake")
set_and_check(TESSIK_MOCK_INCLUDE_DIR "@PACKAGE_CMAKE_INSTALL_INCLUDEDIR@/tessik")
if(TARGET tessik::tessik-mock-module)
  set(TESSIK_MOCK_MODULE "@PACKAGE_TESSIK_INSTALL_MODULEDIR@/libtessik-mock-module.so")
endif()
check_required_components(tessik-mock)
]=])
configure_package_config_file(
  ${PROJECT_BINARY_DIR}/tessik-mock-config.cmake.in
  ${PROJECT_BINARY_DIR}/tessik-mock-config.cmake
  INSTALL_DESTINATION ${TESSIK_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR TESSIK_INSTALL_MODULEDIR)
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/tessik-mock-config-version.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/tessik-mock-config.cmake
  ${PROJECT_BINARY_DIR}/tessik-mock-config-version.cmake
  DESTINATION ${TESSIK_INSTALL_CMAKEDIR})

# pkg-config: the prefix is found from the .pc file's own place.
set(_tessik_pc_dl "")
foreach(_dl IN LISTS CMAKE_DL_LIBS)
  string(APPEND _tessik_pc_dl " -l${_dl}")
endforeach()
file(RELATIVE_PATH _tessik_pc_to_prefix
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" _tessik_pc_to_prefix "${_tessik_pc_to_prefix}")
file(WRITE ${PROJECT_BINARY_DIR}/tessik-mock.pc
"prefix=\${pcfiledir}/${_tessik_pc_to_prefix}
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}
module=\${libdir}/pkcs11/libtessik-mock-module.so

Name: tessik-mock
Description: Mock PKCS #11 token, TAP test harness and support library for test programs
Version: ${PROJECT_VERSION}
Cflags: -I\${includedir}/tessik
Libs: -L\${libdir} -ltessik-mock -ltessik-test -ltessik-common -lcrypto -lstdc++ -lpthread${_tessik_pc_dl}
")
install(FILES ${PROJECT_BINARY_DIR}/tessik-mock.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
