# Shared build helpers: warnings for our own targets, test suites and benchmarks.

function(tessivo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# tessivo_test_suite(<name> LABEL <label> [SOURCES ...] [LIBS ...] [ENV ...] [LAUNCHER <program>]
#                    [RESOURCE_LOCK <name>])
# Builds one GoogleTest program (default sources: tests/*.cpp beside the caller) and registers
# every test in it with CTest under the deliverable's label. LAUNCHER runs the program (for
# listing and for each test) through a wrapper, e.g. one that provides a display; tests sharing
# a RESOURCE_LOCK never run at the same time.
function(tessivo_test_suite name)
  if(NOT TESSIVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "LABEL;TIMEOUT;LAUNCHER;RESOURCE_LOCK" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT T_SOURCES)
    file(GLOB T_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT T_SOURCES)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  # The ThreadSanitizer tree runs only the "Concurrent" tests: a suite without any stays out of
  # its default build (the target remains for the properties and dependencies set on it).
  set(exclude)
  if(TESSIVO_SANITIZE STREQUAL "thread")
    set(exclude EXCLUDE_FROM_ALL)
    foreach(src IN LISTS T_SOURCES)
      get_filename_component(src ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      file(STRINGS ${src} hit REGEX "Concurrent" LIMIT_COUNT 1)
      if(hit)
        set(exclude)
        break()
      endif()
    endforeach()
  endif()
  add_executable(${name} ${exclude} ${T_SOURCES})
  tessivo_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE TESSIVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                               TESSIVO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(T_LAUNCHER)
    # GoogleTest's discovery runs the program, and each test, through this property.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${T_LAUNCHER})
  endif()
  set(extra_props)
  if(T_ENV)
    list(APPEND extra_props ENVIRONMENT "${T_ENV}")
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND extra_props RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT} ${extra_props})
endfunction()

# tessivo_bench(<name> SOURCES ... LIBS ...): a Google Benchmark program in build/bin.
function(tessivo_bench name)
  if(NOT TESSIVO_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  tessivo_warnings(${name})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# The dependency bundle's release tag that the version texts report: release name, version and the
# build's source hash, fixed when the build is configured. Targets include it as
# "tessivo_deps_release.h" through tessivo_deps_release(<target>).
set(TESSIVO_DEPS_RELEASE_NAME "tessivo-deps-debian12" CACHE STRING "Dependency bundle release name")
set(TESSIVO_DEPS_RELEASE_VERSION "1.0" CACHE STRING "Dependency bundle release version")
function(tessivo_deps_release target)
  set(hdr ${PROJECT_BINARY_DIR}/generated/tessivo_deps_release.h)
  if(NOT EXISTS ${hdr})
    execute_process(COMMAND git rev-parse --short=7 HEAD WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE hash OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT hash)
      set(hash "0000000")
    endif()
    file(WRITE ${hdr}
      "// Generated at configure time: the dependency bundle's release tag.\n#pragma once\n"
      "#define TESSIVO_DEPS_RELEASE_TAG \"${TESSIVO_DEPS_RELEASE_NAME}-${TESSIVO_DEPS_RELEASE_VERSION}-g${hash}\"\n")
  endif()
  target_include_directories(${target} PRIVATE ${PROJECT_BINARY_DIR}/generated)
endfunction()
