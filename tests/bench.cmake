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
  # The same against another build of this token (here the same one), the
  # comparison that checks a change slows no workload down.
  add_test(NAME bench.smoke-versus
    COMMAND ${TESSIK_PYTHON} ${PROJECT_SOURCE_DIR}/bench/compare.py --smoke
            --bench $<TARGET_FILE:pkcs11_bench>
            --module $<TARGET_FILE:tessik-mock-module>
            --versus $<TARGET_FILE:tessik-mock-module>)
  set_tests_properties(bench.smoke-versus PROPERTIES LABELS bench TIMEOUT 120)
endif()
