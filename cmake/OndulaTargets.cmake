# How every library and test executable of the tree is declared, so each folder's CMakeLists
# says only what is particular to it.

# ondula_library(<name> <sources>... USES <targets>...)
# A static library whose headers are included as "<folder>/<file>.h" from src/.
function(ondula_library name)
  cmake_parse_arguments(ARG "" "" "USES" ${ARGN})
  add_library(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_USES})
endfunction()

# ondula_tests(<exe> <sources>... LINK <targets>... [ENVIRONMENT <VAR=value>...])
# A GoogleTest executable (with gmock) that sees tests/support, registered with ctest test by test.
function(ondula_tests exe)
  cmake_parse_arguments(ARG "" "" "LINK;ENVIRONMENT" ${ARGN})
  add_executable(${exe} ${ARG_UNPARSED_ARGUMENTS})
  target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${exe} PRIVATE ${ARG_LINK} GTest::gtest_main GTest::gmock)
  if(ARG_ENVIRONMENT)
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
  else()
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST)
  endif()
endfunction()
