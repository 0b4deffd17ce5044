# The example test of examples/python that loads a certificate through a
# TESSIK_OBJECTS file, run with pytest against the built module, as
# consumers.examples-python (tests/consumers.cmake, read before this file)
# runs the other one. Skipped where pytest or PyKCS11 is missing.
if(TARGET tessik-mock-module AND TESSIK_PYTHON)
  if(_pytest_missing)
    add_test(NAME examples.python.objects-file
      COMMAND sh -c "echo 'SKIP: ${TESSIK_PYTHON} cannot import pytest and PyKCS11; install python3-pytest and python3-pykcs11'; exit 77")
  else()
    add_test(NAME examples.python.objects-file
      COMMAND ${TESSIK_PYTHON} -m pytest -q -p no:cacheprovider -rs
        ${PROJECT_SOURCE_DIR}/examples/python/test_objects_file.py)
    set(_env TESSIK_MODULE=$<TARGET_FILE:tessik-mock-module>)
    if(_host_preload)
      list(APPEND _env LD_PRELOAD=${_host_preload} ${_host_options})
    endif()
    set_tests_properties(examples.python.objects-file PROPERTIES ENVIRONMENT "${_env}")
  endif()
  set_tests_properties(examples.python.objects-file PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 120 ENVIRONMENT_MODIFICATION "PYTHONDONTWRITEBYTECODE=set:1")
endif()
