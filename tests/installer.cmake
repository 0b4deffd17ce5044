# ./tessik-dev, the README's two commands, in made-up machines: what it
# installs, how (as root, through sudo), and the line it leaves when it
# cannot install.
if(TESSIK_PYTHON)
  add_test(NAME installer.tessik-dev
    COMMAND ${TESSIK_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/installer/tessik_dev_test.py
      ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/installer)
  set_tests_properties(installer.tessik-dev PROPERTIES
    TIMEOUT 60 ENVIRONMENT_MODIFICATION "PYTHONDONTWRITEBYTECODE=set:1")
endif()
