# Run with cmake -P by the install.example test (tests/install.cmake).
# Installs the build into a scratch prefix, then builds the example program
# against that prefix alone, through find_package and through pkg-config,
# and runs it; finally loads the installed module by the path pkg-config
# gives. Any failure stops the script with a message.

function(run_checked what)
  execute_process(COMMAND ${ARGN}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
  endif()
  set(run_out "${out}" PARENT_SCOPE)
endfunction()

# The example's TAP output: the plan for its five tests, every test passing.
function(check_example_output what output)
  if(NOT output MATCHES "^1\\.\\.5\n")
    message(FATAL_ERROR "${what}: no plan for 5 tests:\n${output}")
  endif()
  if(output MATCHES "not ok")
    message(FATAL_ERROR "${what}: a test failed:\n${output}")
  endif()
  string(REGEX MATCHALL "(^|\n)ok [0-9]+ " oks "${output}")
  list(LENGTH oks n_ok)
  if(NOT n_ok EQUAL 5)
    message(FATAL_ERROR "${what}: ${n_ok} passing tests, not 5:\n${output}")
  endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

run_checked("cmake --install" ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${prefix}
  --config ${CONFIG})

foreach(file
    ${LIBDIR}/pkcs11/libtessik-mock-module.so
    ${LIBDIR}/libtessik-common.a ${LIBDIR}/libtessik-mock.a ${LIBDIR}/libtessik-test.a
    ${INCLUDEDIR}/tessik/test.h ${INCLUDEDIR}/tessik/mock.h ${INCLUDEDIR}/tessik/pkcs11.h
    ${LIBDIR}/pkgconfig/tessik-mock.pc
    ${LIBDIR}/cmake/tessik-mock/tessik-mock-config.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${prefix}/${file}")
  endif()
endforeach()
# The failing lists are for test programs too: their header goes with the
# others (while its unit exists in the tree).
if(EXISTS ${SOURCE_DIR}/common/mock-variants.h
   AND NOT EXISTS ${prefix}/${INCLUDEDIR}/tessik/mock-variants.h)
  message(FATAL_ERROR "not installed: ${prefix}/${INCLUDEDIR}/tessik/mock-variants.h")
endif()
file(GLOB internal_headers
  ${prefix}/${INCLUDEDIR}/tessik/*-private.h ${prefix}/${INCLUDEDIR}/tessik/*.hpp
  ${prefix}/${INCLUDEDIR}/tessik/mock-mechanisms.h)
if(internal_headers)
  message(FATAL_ERROR "internal headers installed: ${internal_headers}")
endif()
# Every installed header compiles on its own, as C, from the installed tree
# alone: none needs a header that stayed behind.
file(GLOB installed_headers ${prefix}/${INCLUDEDIR}/tessik/*.h)
foreach(header IN LISTS installed_headers)
  get_filename_component(header_name ${header} NAME)
  file(WRITE ${WORK_DIR}/header-alone.c "#include \"${header_name}\"\n")
  run_checked("compiling ${header_name} alone" ${C_COMPILER} -std=c99 -fsyntax-only
    -I${prefix}/${INCLUDEDIR}/tessik ${WORK_DIR}/header-alone.c)
endforeach()

# find_package: only the scratch prefix is searched.
set(cmake_build ${WORK_DIR}/cmake-build)
run_checked("configuring the example" ${CMAKE_COMMAND}
  -S ${SOURCE_DIR}/examples -B ${cmake_build} -G ${GENERATOR}
  -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  "-DCMAKE_C_FLAGS=${SANITIZE_FLAGS}" "-DCMAKE_CXX_FLAGS=${SANITIZE_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${SANITIZE_FLAGS}"
  -DCMAKE_PREFIX_PATH=${prefix}
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
file(STRINGS ${cmake_build}/CMakeCache.txt found_dir REGEX "^tessik-mock_DIR:")
string(REGEX REPLACE "^[^=]*=" "" found_dir "${found_dir}")
file(REAL_PATH "${found_dir}" found_dir)
file(REAL_PATH "${prefix}/${LIBDIR}/cmake/tessik-mock" expected_dir)
if(NOT found_dir STREQUAL expected_dir)
  message(FATAL_ERROR "find_package found ${found_dir}, not the installed ${expected_dir}")
endif()
# The package's version file answers find_package with the project's version.
file(STRINGS ${prefix}/${LIBDIR}/cmake/tessik-mock/tessik-mock-config-version.cmake
  package_version REGEX "^set\\(PACKAGE_VERSION \"")
if(NOT package_version STREQUAL "set(PACKAGE_VERSION \"${VERSION}\")")
  message(FATAL_ERROR "the CMake package carries version \"${package_version}\", not ${VERSION}")
endif()
run_checked("building the example" ${CMAKE_COMMAND} --build ${cmake_build})
run_checked("running the example (find_package)" ${cmake_build}/token-example)
check_example_output("find_package build" "${run_out}")

# pkg-config: only the scratch prefix's .pc files are seen.
if(NOT PKG_CONFIG)
  message(STATUS "SKIP: pkg-config not found; the find_package build passed")
  return()
endif()
set(pc_env ${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${prefix}/${LIBDIR}/pkgconfig
  PKG_CONFIG_PATH=)
run_checked("pkg-config --modversion" ${pc_env} ${PKG_CONFIG} --modversion tessik-mock)
if(NOT run_out STREQUAL "${VERSION}\n")
  message(FATAL_ERROR "pkg-config --modversion tessik-mock gives \"${run_out}\", not ${VERSION}")
endif()
run_checked("pkg-config --cflags" ${pc_env} ${PKG_CONFIG} --cflags tessik-mock)
separate_arguments(pc_cflags UNIX_COMMAND "${run_out}")
run_checked("pkg-config --libs" ${pc_env} ${PKG_CONFIG} --libs tessik-mock)
separate_arguments(pc_libs UNIX_COMMAND "${run_out}")
run_checked("pkg-config --variable=module" ${pc_env} ${PKG_CONFIG} --variable=module tessik-mock)
string(STRIP "${run_out}" pc_module)
separate_arguments(sanitize UNIX_COMMAND "${SANITIZE_FLAGS}")

run_checked("compiling the example (pkg-config)" ${C_COMPILER} ${sanitize}
  -o ${WORK_DIR}/token-example-pc ${SOURCE_DIR}/examples/token-example.c ${pc_cflags} ${pc_libs})
run_checked("running the example (pkg-config)" ${WORK_DIR}/token-example-pc)
check_example_output("pkg-config build" "${run_out}")

run_checked("compiling install-dlopen" ${C_COMPILER} ${sanitize}
  -o ${WORK_DIR}/install-dlopen ${CMAKE_CURRENT_LIST_DIR}/install-dlopen.c ${pc_cflags} -ldl)
file(REAL_PATH "${pc_module}" module_path)
file(REAL_PATH "${prefix}/${LIBDIR}/pkcs11/libtessik-mock-module.so" expected_module)
if(NOT module_path STREQUAL expected_module)
  message(FATAL_ERROR "pkg-config names the module ${module_path}, not ${expected_module}")
endif()
run_checked("loading the installed module" ${WORK_DIR}/install-dlopen ${pc_module})
message(STATUS "installed tree works through find_package and pkg-config")
