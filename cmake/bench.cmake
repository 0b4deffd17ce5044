# The benchmark program, which drives any PKCS #11 module through dlopen as
# a consumer does, and the `bench` target that compares this token with
# SoftHSM2 through bench/compare.py. Built only where Google Benchmark is
# installed (Debian: libbenchmark-dev); both it and Python are looked up in
# the top-level CMakeLists.txt.
if(NOT benchmark_FOUND OR NOT TARGET tessik-mock-module)
  message(STATUS "Google Benchmark not found: pkcs11_bench is not built")
  return()
endif()

add_executable(pkcs11_bench ${PROJECT_SOURCE_DIR}/bench/pkcs11_bench.cpp
                            ${PROJECT_SOURCE_DIR}/bench/std_bench.cpp)
# Only the PKCS #11 header is used: the program knows the token solely
# through its function list. libcrypto reads the standard workloads' keys and
# runs their floors, the same operations done directly in the program.
target_include_directories(pkcs11_bench PRIVATE ${PROJECT_SOURCE_DIR}/common)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
target_link_libraries(pkcs11_bench PRIVATE benchmark::benchmark ${CMAKE_DL_LIBS} OpenSSL::Crypto)
add_dependencies(pkcs11_bench tessik-mock-module)

if(TESSIK_PYTHON)
  # The full comparison (several minutes); the table goes to the terminal.
  add_custom_target(bench
    COMMAND ${TESSIK_PYTHON} ${PROJECT_SOURCE_DIR}/bench/compare.py
            --bench $<TARGET_FILE:pkcs11_bench>
            --module $<TARGET_FILE:tessik-mock-module>
    DEPENDS pkcs11_bench tessik-mock-module
    USES_TERMINAL
    COMMENT "Comparing the token with SoftHSM2")
endif()
