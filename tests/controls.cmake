# The trace test reads the module's JSON lines back with nlohmann-json.
if(TARGET mock_controls_test)
  find_package(nlohmann_json 3 REQUIRED)
  target_link_libraries(mock_controls_test PRIVATE nlohmann_json::nlohmann_json)
endif()
