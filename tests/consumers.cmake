# Consumers drive the built module the way users do, through dlopen and the
# function list: the demo consumer (its output against a golden text), and
# two programs nobody here wrote, pkcs11-tool from OpenSC and the PyKCS11
# binding. A machine without those two skips their tests and says what to
# install.
set(_consumers_dir ${CMAKE_CURRENT_LIST_DIR}/consumers)

# The token's controls of the environment, unset (ENVIRONMENT_MODIFICATION)
# for the tests whose consumers must meet the token the pages describe,
# whatever the environment of the ctest run holds; consumers_check.cmake
# uses it too.
set(_controls_unset
  TESSIK_FAIL=unset: TESSIK_TRACE=unset: TESSIK_CHECK=unset: TESSIK_OBJECTS=unset:
  TESSIK_MECHANISMS=unset:)

# PyKCS11 is imported under TESSIK_PYTHON, the system interpreter where
# there is one (looked up in the top-level CMakeLists.txt), which is where
# Debian's python3-pykcs11 installs it.

if(TARGET tessik-mock-module)
  # The demo is defined in cmake/demo.cmake, which is read after this file;
  # the generator expression resolves it once all targets exist.
  add_test(NAME consumers.demo
    COMMAND ${CMAKE_COMMAND}
      -DDEMO=$<TARGET_FILE:tessik-demo>
      -DMODULE=$<TARGET_FILE:tessik-mock-module>
      -DGOLDEN=${_consumers_dir}/demo.golden
      -DACTUAL=${CMAKE_CURRENT_BINARY_DIR}/demo.actual
      -P ${_consumers_dir}/demo-output.cmake)
  set_tests_properties(consumers.demo PROPERTIES TIMEOUT 60)

  # A module built with a sanitizer needs the sanitizer's runtime loaded
  # before anything else in the host process. pkcs11-tool and python are not
  # built with it, so the runtime is preloaded into them, with the C++
  # runtime after it so that the sanitizer finds the exception functions it
  # wraps. The hosts themselves leak at exit, so leak detection is off for
  # them; the module's leaks are caught by the demo and the dlopen tests,
  # whose programs are built with the sanitizer.
  set(_host_preload "")
  set(_host_options "")
  if(TESSIK_SANITIZE MATCHES "address")
    set(_runtime libasan.so)
    list(APPEND _host_options "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1")
  elseif(TESSIK_SANITIZE MATCHES "thread")
    set(_runtime libtsan.so)
  else()
    set(_runtime "")
  endif()
  if(_runtime)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_runtime}
      OUTPUT_VARIABLE _runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so.6
      OUTPUT_VARIABLE _cxx_runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${_runtime_path}" OR NOT IS_ABSOLUTE "${_cxx_runtime_path}")
      message(WARNING "consumers: ${CMAKE_CXX_COMPILER} does not know where ${_runtime} "
        "or libstdc++.so.6 is; the pkcs11-tool and PyKCS11 tests will fail to load the module")
    endif()
    get_filename_component(_runtime_path "${_runtime_path}" REALPATH)
    get_filename_component(_cxx_runtime_path "${_cxx_runtime_path}" REALPATH)
    set(_host_preload "${_runtime_path}:${_cxx_runtime_path}")
  endif()
endif()

# tessik_pkcs11_tool_test(NAME SCRIPT): the pkcs11-tool script SCRIPT of
# tests/consumers run on the module as test NAME, with the sanitizer's
# runtime preloaded into pkcs11-tool only (TESSIK_HOST_PRELOAD).
function(tessik_pkcs11_tool_test name script)
  add_test(NAME ${name}
    COMMAND sh ${_consumers_dir}/${script} $<TARGET_FILE:tessik-mock-module>)
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
  if(_host_preload)
    set(_env TESSIK_HOST_PRELOAD=${_host_preload} ${_host_options})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${_env}")
  endif()
endfunction()

# tessik_python_test(NAME SCRIPT ARGS...): the Python consumer SCRIPT of
# tests/consumers run under TESSIK_PYTHON with ARGS and the module's path
# as test NAME, with the sanitizer's runtime preloaded into python.
function(tessik_python_test name script)
  add_test(NAME ${name}
    COMMAND ${TESSIK_PYTHON} ${_consumers_dir}/${script} ${ARGN}
      $<TARGET_FILE:tessik-mock-module>)
  if(_host_preload)
    set(_env LD_PRELOAD=${_host_preload} ${_host_options})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${_env}")
  endif()
  set_tests_properties(${name} PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 120 ENVIRONMENT_MODIFICATION "PYTHONDONTWRITEBYTECODE=set:1")
endfunction()

if(TARGET tessik-mock-module)
  tessik_pkcs11_tool_test(consumers.pkcs11-tool pkcs11-tool.sh)

  if(TESSIK_PYTHON)
    tessik_python_test(consumers.pykcs11 pykcs11_test.py)
  else()
    add_test(NAME consumers.pykcs11
      COMMAND sh -c "echo 'SKIP: no python3; install python3 and the python3-pykcs11 package (Debian: apt-get install python3-pykcs11), or set TESSIK_PYTHON'; exit 77")
    set_tests_properties(consumers.pykcs11 PROPERTIES
      SKIP_RETURN_CODE 77 TIMEOUT 120 ENVIRONMENT_MODIFICATION "PYTHONDONTWRITEBYTECODE=set:1")
  endif()

  # The RSA and EC mechanisms of the standard profile through PyKCS11, each
  # result checked by Python's cryptography package.
  if(TESSIK_PYTHON)
    tessik_python_test(consumers.pykcs11-asym pykcs11_asym_test.py)
  else()
    add_test(NAME consumers.pykcs11-asym
      COMMAND sh -c "echo 'SKIP: no python3; install python3 and the python3-pykcs11 and python3-cryptography packages (Debian: apt-get install python3-pykcs11 python3-cryptography), or set TESSIK_PYTHON'; exit 77")
    set_tests_properties(consumers.pykcs11-asym PROPERTIES
      SKIP_RETURN_CODE 77 TIMEOUT 120 ENVIRONMENT_MODIFICATION "PYTHONDONTWRITEBYTECODE=set:1")
  endif()

  # The snippets of the page for Python users, run as one test file.
  if(TESSIK_PYTHON)
    tessik_python_test(consumers.python-doc python_doc_test.py ${PROJECT_SOURCE_DIR}/docs/python.md)
  endif()
endif()

# The same two consumers with extra token objects from a TESSIK_OBJECTS
# file: pkcs11-tool lists and reads back a DER certificate that openssl
# makes, PyKCS11 finds a private data object only after login and reads
# what the token derives from certificates and key files.
if(TARGET tessik-mock-module)
  tessik_pkcs11_tool_test(consumers.pkcs11-tool-objects pkcs11-tool-objects.sh)

  if(TESSIK_PYTHON)
    tessik_python_test(consumers.pykcs11-objects pykcs11_objects_test.py)

    # Every attribute derived for RSA and EC key pairs and their
    # certificates, against Python's cryptography and openssl.
    tessik_python_test(consumers.pykcs11-derive pykcs11_derive_test.py)
  endif()
endif()

# The fault-rule and trace example of examples/python (test_labels.py), as
# a user copies and runs it; tests/objects_file.cmake runs the other one.
if(TARGET tessik-mock-module AND TESSIK_PYTHON)
  execute_process(COMMAND ${TESSIK_PYTHON} -c "import pytest, PyKCS11"
    RESULT_VARIABLE _pytest_missing OUTPUT_QUIET ERROR_QUIET)
  if(_pytest_missing)
    add_test(NAME consumers.examples-python
      COMMAND sh -c "echo 'SKIP: ${TESSIK_PYTHON} cannot import pytest and PyKCS11; install python3-pytest and python3-pykcs11'; exit 77")
  else()
    add_test(NAME consumers.examples-python
      COMMAND ${TESSIK_PYTHON} -m pytest -p no:cacheprovider -q
        ${PROJECT_SOURCE_DIR}/examples/python/test_labels.py)
    set(_env TESSIK_MODULE=$<TARGET_FILE:tessik-mock-module>)
    if(_host_preload)
      list(APPEND _env LD_PRELOAD=${_host_preload} ${_host_options})
    endif()
    set_tests_properties(consumers.examples-python PROPERTIES ENVIRONMENT "${_env}")
  endif()
  set_tests_properties(consumers.examples-python PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 120 ENVIRONMENT_MODIFICATION "PYTHONDONTWRITEBYTECODE=set:1")
endif()

# The examples of docs/consumers.md, one test a consumer: the page's set-up
# and certificate sections, then the consumer's own, run as written against
# the built module, each skipped, naming its packages, without its programs.
# Go's build cache stays in the build folder. A sanitizer build's module
# needs the sanitizer's runtime preloaded into its host, which the page's
# commands do not do, so the page runs in the ordinary builds only.
if(TARGET tessik-mock-module AND TESSIK_PYTHON)
  set(_page_sections "Before the examples" "A certificate for the consumers to list")
  set(_page_needs openssl=openssl)
  set(_page_tests
    "go|Go (github.com/miekg/pkcs11)|go=golang-go /usr/share/gocode/src/github.com/miekg/pkcs11=golang-github-miekg-pkcs11-dev"
    "java|Java (SunPKCS11)|keytool=openjdk-17-jdk-headless"
    "nss|NSS (modutil, certutil)|modutil=libnss3-tools certutil=libnss3-tools"
    "pkcs11-tool|pkcs11-tool (OpenSC)|pkcs11-tool=opensc"
    "openssh|OpenSSH (ssh-keygen, ssh-agent)|ssh-keygen=openssh-client ssh-agent=openssh-client ssh-add=openssh-client")
  foreach(_row IN LISTS _page_tests)
    string(REPLACE "|" ";" _row "${_row}")
    list(GET _row 0 _name)
    list(GET _row 1 _section)
    list(GET _row 2 _needs)
    separate_arguments(_needs UNIX_COMMAND "${_needs}")
    list(APPEND _needs ${_page_needs})
    list(TRANSFORM _needs PREPEND "--needs=")
    if(TESSIK_SANITIZE)
      add_test(NAME consumers.page-${_name}
        COMMAND sh -c "echo 'SKIP: a sanitizer build; the examples of docs/consumers.md run in the ordinary builds'; exit 77")
    else()
      set(_page_command ${TESSIK_PYTHON} ${_consumers_dir}/page_examples.py ${_needs}
        ${PROJECT_SOURCE_DIR}/docs/consumers.md $<TARGET_FILE:tessik-mock-module>
        ${CMAKE_CURRENT_BINARY_DIR}/page-${_name} ${_page_sections} ${_section})
      if(_name STREQUAL "go" OR _name STREQUAL "java")
        # The Go and Java examples run with the misuse checks on, and must
        # get no finding (tests/consumers_check.cmake has the others).
        add_test(NAME consumers.page-${_name}
          COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check/expect-findings.sh
            ${CMAKE_CURRENT_BINARY_DIR}/page-${_name}-findings.jsonl "" ${_page_command})
      else()
        add_test(NAME consumers.page-${_name} COMMAND ${_page_command})
      endif()
      set_tests_properties(consumers.page-${_name} PROPERTIES
        ENVIRONMENT "GOCACHE=${PROJECT_BINARY_DIR}/go-cache"
        ENVIRONMENT_MODIFICATION "${_controls_unset};GOFLAGS=unset:")
    endif()
    set_tests_properties(consumers.page-${_name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
  endforeach()
endif()

# The example of docs/mechanisms.md that reproduces the token's signatures
# with openssl from the test keys of its vectors, run as written.
if(TARGET tessik-mock-module AND TESSIK_PYTHON)
  if(TESSIK_SANITIZE)
    add_test(NAME consumers.page-mechanisms
      COMMAND sh -c "echo 'SKIP: a sanitizer build; the examples of docs/mechanisms.md run in the ordinary builds'; exit 77")
  else()
    add_test(NAME consumers.page-mechanisms
      COMMAND ${TESSIK_PYTHON} ${_consumers_dir}/page_examples.py
        --needs=pkcs11-tool=opensc --needs=openssl=openssl
        ${PROJECT_SOURCE_DIR}/docs/mechanisms.md $<TARGET_FILE:tessik-mock-module>
        ${CMAKE_CURRENT_BINARY_DIR}/page-mechanisms
        "Test vectors" "Reproducing a signature with openssl")
    set_tests_properties(consumers.page-mechanisms PROPERTIES
      ENVIRONMENT_MODIFICATION "${_controls_unset}")
  endif()
  set_tests_properties(consumers.page-mechanisms PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()

# The standard mechanisms (TESSIK_MECHANISMS=standard, which the test sets
# itself) through PyKCS11, every result checked with Python's cryptography.
if(TARGET tessik-mock-module AND TESSIK_PYTHON)
  tessik_python_test(consumers.pykcs11-std pykcs11_std_test.py)
endif()

# The test vectors of docs/mechanisms.md, each run against the module and
# recomputed with Python's cryptography.
if(TARGET tessik-mock-module AND TESSIK_PYTHON)
  tessik_python_test(consumers.mechanisms-doc mechanisms_doc_test.py
    ${PROJECT_SOURCE_DIR}/docs/mechanisms.md)
endif()

# The standard mechanisms through pkcs11-tool, its results checked with
# openssl (the script sets TESSIK_MECHANISMS=standard itself).
if(TARGET tessik-mock-module)
  tessik_pkcs11_tool_test(consumers.pkcs11-tool-std pkcs11-tool-std.sh)
endif()

# The standard mechanisms through Java's SunPKCS11, each result checked on
# the plain-Java side. The JVM does not run with a sanitizer's runtime
# preloaded, so a sanitizer build skips it.
if(TARGET tessik-mock-module)
  if(TESSIK_SANITIZE)
    add_test(NAME consumers.java-std
      COMMAND sh -c "echo 'SKIP: a sanitizer build; the JVM does not run with the sanitizer runtime preloaded'; exit 77")
  else()
    add_test(NAME consumers.java-std
      COMMAND sh ${_consumers_dir}/java-std.sh $<TARGET_FILE:tessik-mock-module>)
  endif()
  set_tests_properties(consumers.java-std PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
