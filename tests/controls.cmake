# The tests that read the trace's JSON lines back do it with nlohmann-json:
# the trace tests, linked and through the loaded module, and the stress
# test, whose run through the loaded module has both controls on.
find_package(nlohmann_json 3 REQUIRED)
foreach(_test mock_controls_test module_controls_test stress_test)
  if(TARGET ${_test})
    target_link_libraries(${_test} PRIVATE nlohmann_json::nlohmann_json)
  endif()
endforeach()
