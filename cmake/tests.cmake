# The GoogleTest executables of the suite, in tests/ (the filter's) and in
# the tests/ folder beside each part of the host layer.  Each test loads
# zavov_ras.so with dlopen, from RAS_FILTER_PATH (the library of this build)
# or $RAS_FILTER, and is listed when ctest runs, so that a build never has
# to run its tests.
if(NOT RAS_TESTS)
  return()
endif()
find_package(GTest REQUIRED)
include(GoogleTest)

# ras_gtest(NAME SOURCE... [LIBS LIBRARY...]): one executable, linked to the
# host layer and to the libraries named.
function(ras_gtest name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LIBS")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ras_host ras_account ras_encoder ras_pixels ras_scale
    ${arg_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  target_compile_definitions(${name} PRIVATE
    RAS_FILTER_PATH="$<TARGET_FILE:zavov_ras>")
  add_dependencies(${name} zavov_ras)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()

# Every *_test.cpp of the calling folder's tests/, each its own executable.
function(ras_gtest_folder)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "LIBS")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  foreach(source ${sources})
    get_filename_component(name ${source} NAME_WE)
    ras_gtest(${name} ${source} LIBS ${arg_LIBS})
  endforeach()
endfunction()
