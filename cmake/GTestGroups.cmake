# Run by CTest before the tests of one GoogleTest program (see tessivo_test_suite): lists the
# program's tests and registers them in groups of at most GROUP_SIZE tests of one suite, each group
# one process (1: each test alone). A sanitized test program takes about half a second to start
# (it loads OpenCV's codecs and their libraries), which for single tests was a third of the whole
# test run.
# A suite's tests whose name holds "Concurrent" form groups of their own, named after their first
# test, so that selecting by that word (the ThreadSanitizer run) selects the same tests as before.
#
#   cmake -D TEST_EXECUTABLE=... [-D TEST_EXECUTOR=...] -D TEST_WORKING_DIR=... -D TEST_PROPERTIES=...
#         -D GROUP_SIZE=n -D CTEST_FILE=... -D DISCOVERY_TIMEOUT=s -P GTestGroups.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND ${TEST_EXECUTOR} "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT ${DISCOVERY_TIMEOUT}
  OUTPUT_VARIABLE output
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${output}")
endif()

# Names are [A-Za-z0-9_/]; anything else in a line is a comment after "#".
string(REPLACE "\n" ";" lines "${output}")
set(script "")
set(suite "")
set(groups "")  # one entry per stream: "<suite>|<0 or 1>", its tests in stream_<n>

macro(flush_stream suite_name kind)
  set(members ${stream_${kind}})
  list(LENGTH members count)
  set(first 0)
  while(first LESS count)
    math(EXPR last "${first} + ${GROUP_SIZE} - 1")
    if(last GREATER_EQUAL count)
      math(EXPR last "${count} - 1")
    endif()
    set(filter "")
    set(names "")
    foreach(i RANGE ${first} ${last})
      list(GET members ${i} test)
      string(APPEND filter "${suite_name}.${test}:")
      list(APPEND names "${test}")
    endforeach()
    list(GET names 0 head)
    math(EXPR more "${last} - ${first}")
    if(more EQUAL 0)
      set(name "${suite_name}.${head}")
    else()
      set(name "${suite_name}.${head} (+${more})")
    endif()
    string(REGEX REPLACE ":$" "" filter "${filter}")
    set(exe_args "")
    foreach(arg IN LISTS TEST_EXECUTOR)
      string(APPEND exe_args " [==[${arg}]==]")
    endforeach()
    string(APPEND script "add_test([==[${name}]==]${exe_args} [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n")
    set(props "")
    foreach(p IN LISTS TEST_PROPERTIES)
      string(APPEND props " [==[${p}]==]")
    endforeach()
    if(more EQUAL 0)
      # A test alone is reported as skipped when it skips; in a group the others' results count.
      string(APPEND props " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
    endif()
    string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]${props})\n")
    math(EXPR first "${last} + 1")
  endwhile()
  set(stream_${kind} "")
endmacro()

set(stream_0 "")
set(stream_1 "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE " *#.*" "" line "${line}")
  if(line STREQUAL "")
    continue()
  endif()
  if(line MATCHES "^  ")
    string(STRIP "${line}" test)
    if(test MATCHES "^DISABLED_" OR suite MATCHES "^DISABLED_")
      continue()
    endif()
    if(test MATCHES "Concurrent" AND NOT suite MATCHES "Concurrent")
      list(APPEND stream_1 "${test}")
    else()
      list(APPEND stream_0 "${test}")
    endif()
  elseif(line MATCHES "^[A-Za-z0-9_/]+\\.$")
    if(suite)
      flush_stream("${suite}" 0)
      flush_stream("${suite}" 1)
    endif()
    string(REGEX REPLACE "\\.$" "" suite "${line}")
  endif()
endforeach()
if(suite)
  flush_stream("${suite}" 0)
  flush_stream("${suite}" 1)
endif()
file(WRITE "${CTEST_FILE}" "${script}")
