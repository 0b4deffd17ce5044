# Smoke test of the benchmark: every workload once, on a store of 1000
# objects, against this token and (where it is installed) SoftHSM2. It checks
# that the benchmark program and the comparison script work, with either
# module; it measures nothing and judges no figure. Takes a few seconds.
if(benchmark_FOUND AND TESSIK_PYTHON AND TARGET tessik-mock-module)
  add_test(NAME bench.smoke
    COMMAND ${TESSIK_PYTHON} ${PROJECT_SOURCE_DIR}/bench/compare.py --smoke
            --bench $<TARGET_FILE:pkcs11_bench>
            --module $<TARGET_FILE:tessik-mock-module>)
  set_tests_properties(bench.smoke PROPERTIES LABELS bench TIMEOUT 120)
endif()
