# Installs into a scratch prefix and builds and runs the example program
# against the installed tree only, once through find_package and once
# through pkg-config; a small program also loads the installed module from
# the path that pkg-config names.
if(TARGET tessik-mock AND TARGET tessik-test AND TARGET tessik-mock-module)
  set(_install_sanitize "")
  if(TESSIK_SANITIZE)
    list(JOIN TESSIK_SANITIZE "," _install_san)
    set(_install_sanitize "-fsanitize=${_install_san} -fno-omit-frame-pointer")
  endif()
  find_program(TESSIK_PKG_CONFIG NAMES pkg-config pkgconf)
  add_test(NAME install.example
    COMMAND ${CMAKE_COMMAND}
      -DBINARY_DIR=${PROJECT_BINARY_DIR}
      -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
      -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/install-check
      -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
      -DINCLUDEDIR=${CMAKE_INSTALL_INCLUDEDIR}
      -DCONFIG=$<CONFIG>
      -DGENERATOR=${CMAKE_GENERATOR}
      -DMAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
      -DC_COMPILER=${CMAKE_C_COMPILER}
      -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
      "-DSANITIZE_FLAGS=${_install_sanitize}"
      -DPKG_CONFIG=${TESSIK_PKG_CONFIG}
      -DVERSION=${PROJECT_VERSION}
      -P ${CMAKE_CURRENT_LIST_DIR}/harness/install-check.cmake)
  set_tests_properties(install.example PROPERTIES
    TIMEOUT 300
    SKIP_REGULAR_EXPRESSION "SKIP: pkg-config not found")
endif()
