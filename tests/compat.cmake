# The helpers that the system library also has are tested twice: as taken
# from the system library (compat_test) and as the library's own fallbacks
# (compat_fallback_test, built with every TESSIK_HAVE_* set to 0).
#
# compat_child reports what secure_getenv sees; the tests run a set-user-ID
# copy of it. It is plain C without feature macros, which also checks that
# the support headers compile as C.
add_executable(compat_child ${CMAKE_CURRENT_SOURCE_DIR}/compat_child.c)
target_link_libraries(compat_child PRIVATE tessik-common)
set_target_properties(compat_child PROPERTIES C_EXTENSIONS OFF)
target_compile_definitions(compat_test PRIVATE
  TESSIK_COMPAT_CHILD="$<TARGET_FILE:compat_child>")
add_dependencies(compat_test compat_child)

set(_compat_fallbacks TESSIK_HAVE_STRNDUP=0 TESSIK_HAVE_REALLOCARRAY=0 TESSIK_HAVE_SECURE_GETENV=0)
set(_compat_units ${PROJECT_SOURCE_DIR}/common/compat.cpp ${PROJECT_SOURCE_DIR}/common/debug.cpp)

add_executable(compat_fallback_child ${CMAKE_CURRENT_SOURCE_DIR}/compat_child.c ${_compat_units})
target_include_directories(compat_fallback_child PRIVATE ${PROJECT_SOURCE_DIR}/common)
target_compile_definitions(compat_fallback_child PRIVATE ${_compat_fallbacks})
target_link_libraries(compat_fallback_child PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
set_target_properties(compat_fallback_child PROPERTIES C_EXTENSIONS OFF)

add_executable(compat_fallback_test ${CMAKE_CURRENT_SOURCE_DIR}/compat_test.cpp ${_compat_units})
target_include_directories(compat_fallback_test PRIVATE ${PROJECT_SOURCE_DIR}/common)
target_compile_definitions(compat_fallback_test PRIVATE ${_compat_fallbacks}
  TESSIK_COMPAT_CHILD="$<TARGET_FILE:compat_fallback_child>")
target_link_libraries(compat_fallback_test PRIVATE
  GTest::gtest GTest::gtest_main Threads::Threads ${CMAKE_DL_LIBS})
add_dependencies(compat_fallback_test compat_fallback_child)
gtest_discover_tests(compat_fallback_test TEST_PREFIX "fallback." DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 120)
