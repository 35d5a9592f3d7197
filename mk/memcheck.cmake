# Runs the test suite of one build under valgrind's memcheck:
#
#   cmake -DBUILD_DIR=build/i386 -P mk/memcheck.cmake
#
# Each GoogleTest executable that ctest lists runs once with all its tests
# (rather than once per test, which would start valgrind hundreds of times);
# every other test that is a program of its own runs as ctest would run it.
# Tests that are scripts are left to the plain ctest run, and so are the
# runs over the library's AVX2 copy (valgrind's 32-bit mode lacks AVX).  Any memcheck
# error or leak fails the run.  The randomised tests run fewer iterations
# (RAS_MODEL_ITERATIONS, RAS_PROPERTY_ITERATIONS, unless already set), and
# the PNG strip test the pictures of a megabyte or so (RAS_STRIP_BYTES).
cmake_minimum_required(VERSION 3.25)

if(NOT BUILD_DIR)
  message(FATAL_ERROR "memcheck: pass -DBUILD_DIR=<build directory>")
endif()
find_program(VALGRIND valgrind)
if(NOT VALGRIND)
  message(FATAL_ERROR "memcheck: valgrind is not installed")
endif()
if(NOT DEFINED ENV{RAS_MODEL_ITERATIONS})
  set(ENV{RAS_MODEL_ITERATIONS} 40)
endif()
if(NOT DEFINED ENV{RAS_PROPERTY_ITERATIONS})
  set(ENV{RAS_PROPERTY_ITERATIONS} 200)
endif()
if(NOT DEFINED ENV{RAS_STRIP_BYTES})
  set(ENV{RAS_STRIP_BYTES} 1200000)
endif()

execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${BUILD_DIR}
                        --show-only=json-v1
                OUTPUT_VARIABLE json RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "memcheck: ctest cannot list the tests of ${BUILD_DIR}")
endif()

file(REAL_PATH "${BUILD_DIR}" build)
set(runs "")     # keys of the runs, in order
set(skipped "")  # tests that are not programs of this build
string(JSON count LENGTH "${json}" tests)
if(count EQUAL 0)
  message(FATAL_ERROR "memcheck: ${BUILD_DIR} has no tests")
endif()
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${json}" tests ${i} name)
  string(JSON argc ERROR_VARIABLE none LENGTH "${json}" tests ${i} command)
  if(none OR argc EQUAL 0)
    continue()
  endif()
  math(EXPR lastArg "${argc} - 1")
  set(cmd "")
  set(gtest OFF)
  foreach(a RANGE ${lastArg})
    string(JSON arg GET "${json}" tests ${i} command ${a})
    if(arg MATCHES "^--gtest_")
      set(gtest ON)
    else()
      list(APPEND cmd "${arg}")
    endif()
  endforeach()
  list(GET cmd 0 exe)
  # Only programs of this build: a script or a system tool (sh, a test
  # driver) would put its interpreter under memcheck.
  file(REAL_PATH "${exe}" exe)
  string(FIND "${exe}" "${build}/" at)
  set(magic "")
  if(at EQUAL 0)
    file(READ "${exe}" magic LIMIT 4 HEX)
  endif()
  if(NOT magic STREQUAL "7f454c46")
    list(APPEND skipped "${name}")
    continue()
  endif()

  set(dir "${BUILD_DIR}")
  set(env "")
  string(JSON nprops ERROR_VARIABLE none LENGTH "${json}" tests ${i} properties)
  if(NOT none AND nprops GREATER 0)
    math(EXPR lastProp "${nprops} - 1")
    foreach(p RANGE ${lastProp})
      string(JSON pname GET "${json}" tests ${i} properties ${p} name)
      if(pname STREQUAL "WORKING_DIRECTORY")
        string(JSON dir GET "${json}" tests ${i} properties ${p} value)
      elseif(pname STREQUAL "ENVIRONMENT")
        string(JSON nenv LENGTH "${json}" tests ${i} properties ${p} value)
        math(EXPR lastEnv "${nenv} - 1")
        foreach(e RANGE ${lastEnv})
          string(JSON kv GET "${json}" tests ${i} properties ${p} value ${e})
          list(APPEND env "${kv}")
        endforeach()
      endif()
    endforeach()
  endif()

  # The AVX2 copy of the library cannot run here: valgrind's 32-bit mode
  # has no AVX.
  if("RAS_DECODER_VERSION=avx2" IN_LIST env)
    list(APPEND skipped "${name}")
    continue()
  endif()

  # A program run over a copy of the library differs from its plain run by
  # the environment alone.
  if(gtest)
    set(key "${exe}")
  else()
    string(MD5 key "${cmd};${env}")
  endif()
  if(NOT key IN_LIST runs)
    list(APPEND runs "${key}")
    string(MD5 id "${key}")
    set(cmd_${id} "${cmd}")
    set(dir_${id} "${dir}")
    set(env_${id} "${env}")
  endif()
endforeach()

set(failed "")
foreach(key IN LISTS runs)
  string(MD5 id "${key}")
  list(GET cmd_${id} 0 exe)
  get_filename_component(shown "${exe}" NAME)
  message(STATUS "memcheck: ${shown}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${env_${id}}
            ${VALGRIND} --tool=memcheck --error-exitcode=99 --leak-check=full
            --errors-for-leak-kinds=definite,possible --track-origins=yes -q
            ${cmd_${id}}
    WORKING_DIRECTORY "${dir_${id}}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message("${out}${err}")
    message("memcheck: ${shown} failed (exit ${rc})")
    list(APPEND failed "${shown}")
  endif()
endforeach()

list(LENGTH runs ran)
list(LENGTH skipped nskipped)
if(nskipped GREATER 0)
  message(STATUS "memcheck: ${nskipped} tests run other programs or the AVX2 copy, left to ctest: ${skipped}")
endif()
if(failed)
  list(LENGTH failed nfailed)
  message(FATAL_ERROR "memcheck: ${nfailed} of ${ran} programs failed: ${failed}")
endif()
message(STATUS "memcheck: ${ran} programs clean under valgrind")
