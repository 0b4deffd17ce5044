# objects_child initializes the directly linked token and says how many
# objects it got; mock_objects_file_test runs it plain and as a
# set-group-ID copy, which must ignore TESSIK_OBJECTS.
if(TARGET tessik-mock AND TARGET mock_objects_file_test)
  add_executable(objects_child ${CMAKE_CURRENT_SOURCE_DIR}/objects_child.c)
  target_link_libraries(objects_child PRIVATE tessik-mock)
  set_target_properties(objects_child PROPERTIES C_EXTENSIONS OFF)
  target_compile_definitions(mock_objects_file_test PRIVATE
    TESSIK_OBJECTS_CHILD="$<TARGET_FILE:objects_child>")
  add_dependencies(mock_objects_file_test objects_child)
endif()
