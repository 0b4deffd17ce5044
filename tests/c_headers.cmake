# Every header of common/ compiles on its own as C (a header for C++ alone
# is named .hpp): one generated C unit per header, built with everything
# else, so that a header that stops being C fails the build.
file(GLOB _c_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/common/*.h)
set(_c_header_units)
foreach(_header IN LISTS _c_headers)
  get_filename_component(_name ${_header} NAME)
  string(MAKE_C_IDENTIFIER ${_name} _unit_name)
  set(_unit ${CMAKE_CURRENT_BINARY_DIR}/c_headers/${_unit_name}.c)
  file(CONFIGURE OUTPUT ${_unit} CONTENT "#include \"${_name}\"\n")
  list(APPEND _c_header_units ${_unit})
endforeach()
add_library(c_headers OBJECT ${_c_header_units})
set_target_properties(c_headers PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON)
# The token's headers name OpenSSL's, found through the library that uses them.
target_link_libraries(c_headers PRIVATE tessik-mock)
