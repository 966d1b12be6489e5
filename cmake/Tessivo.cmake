# Shared build helpers: warnings for our own targets, test suites and benchmarks.

# Every target of ours passes here: its warnings, and the precompiled header it reuses.
function(tessivo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(TESSIVO_UNITY)
    # In a unity batch every file but the batch's own is "included", so GCC takes a test
    # fixture in an anonymous namespace for a header's type used across units.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  tessivo_pch(${target})
endfunction()

# Build cost. Sources compile in unity batches (several .cpp files as one unit, so the heavy
# headers are parsed once a batch), and every target reuses one of a few precompiled headers of
# those third-party headers. Neither changes what is built; both can be turned off for a
# build of single files (-DTESSIVO_UNITY=OFF -DTESSIVO_PCH=OFF).
option(TESSIVO_UNITY "Compile each target's sources in unity batches" ON)
set(TESSIVO_UNITY_BATCH 16 CACHE STRING "Sources in one unity batch")
option(TESSIVO_PCH "Precompile the heavy third-party headers" ON)
# Test code in the sanitizer trees is compiled without optimisation: its long test bodies cost
# three times as much to optimise as the code under test, which keeps the tree's level. Benchmarks,
# which that tree only compiles, take the same options. The undefined-behaviour checks that cost a
# third of the test code's build and find nothing there that the code under test would not show
# (null: AddressSanitizer reports the fault; alignment; the dynamic type of gtest's and Qt's
# objects) stay on for the code under test only.
if(TESSIVO_SANITIZE MATCHES "undefined")
  set(TESSIVO_TEST_OPT -O0 -fno-sanitize=vptr,alignment,null CACHE STRING "Extra compile options of test programs")
elseif(TESSIVO_SANITIZE)
  set(TESSIVO_TEST_OPT -O0 CACHE STRING "Extra compile options of test programs")
else()
  set(TESSIVO_TEST_OPT "" CACHE STRING "Extra compile options of test programs")
endif()
if(TESSIVO_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${TESSIVO_UNITY_BATCH})
endif()

# tessivo_pch_donors(): the targets whose precompiled headers the others reuse, one for each kind
# of object code (position-independent library code, or program code) and header set. Called
# once the dependencies are found.
function(tessivo_pch_donors)
  if(NOT TESSIVO_PCH)
    return()
  endif()
  set(dir ${PROJECT_SOURCE_DIR}/cmake/pch)
  # Library code: the standard library and OpenCV's core and image processing.
  add_library(tessivo_pch_lib OBJECT ${dir}/donor.cpp)
  target_link_libraries(tessivo_pch_lib PRIVATE opencv_core opencv_imgproc)
  target_precompile_headers(tessivo_pch_lib PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${dir}/common.h>)
  # Programs (tools, benchmarks) and test programs, which add GoogleTest.
  add_executable(tessivo_pch_prog EXCLUDE_FROM_ALL ${dir}/donor_main.cpp)
  target_link_libraries(tessivo_pch_prog PRIVATE opencv_core opencv_imgproc)
  target_precompile_headers(tessivo_pch_prog PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${dir}/common.h>)
  if(TESSIVO_BUILD_TESTS)
    add_executable(tessivo_pch_test EXCLUDE_FROM_ALL ${dir}/donor_main.cpp)
    target_link_libraries(tessivo_pch_test PRIVATE opencv_core opencv_imgproc GTest::gtest GTest::gmock)
    target_precompile_headers(tessivo_pch_test PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${dir}/common.h;${dir}/tests.h>")
    target_compile_options(tessivo_pch_test PRIVATE ${TESSIVO_TEST_OPT})
  endif()
  # Benchmarks, where they compile with the test programs' options.
  if(TESSIVO_BUILD_BENCH AND TESSIVO_TEST_OPT)
    add_executable(tessivo_pch_bench EXCLUDE_FROM_ALL ${dir}/donor_main.cpp)
    target_link_libraries(tessivo_pch_bench PRIVATE opencv_core opencv_imgproc)
    target_precompile_headers(tessivo_pch_bench PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${dir}/common.h>)
    target_compile_options(tessivo_pch_bench PRIVATE ${TESSIVO_TEST_OPT})
  endif()
  # The application's code and tests add Qt's widget headers (Qt makes all of it position-independent;
  # the library also takes the Secret Service client's thread flags).
  add_library(tessivo_pch_qt OBJECT ${dir}/donor.cpp)
  target_link_libraries(tessivo_pch_qt PRIVATE opencv_core opencv_imgproc Qt6::Widgets PkgConfig::LIBSECRET)
  target_precompile_headers(tessivo_pch_qt PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${dir}/common.h;${dir}/qt.h>")
  if(TESSIVO_BUILD_TESTS)
    add_executable(tessivo_pch_qt_test EXCLUDE_FROM_ALL ${dir}/donor_main.cpp)
    target_link_libraries(tessivo_pch_qt_test PRIVATE opencv_core opencv_imgproc Qt6::Widgets GTest::gtest GTest::gmock)
    target_precompile_headers(tessivo_pch_qt_test PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${dir}/common.h;${dir}/tests.h;${dir}/qt.h>")
    target_compile_options(tessivo_pch_qt_test PRIVATE ${TESSIVO_TEST_OPT})
  endif()
endfunction()

# tessivo_pch(<target> [<donor>]): the target reuses the precompiled header of its kind (the
# donor named, or the one for its target type). Its sources may not rely on macros defined ahead
# of those third-party headers (none of ours do). Decided when the folder is done: a target with
# hidden visibility or the property TESSIVO_NO_PCH (flags other than the tree's, which the
# precompiled headers carry) keeps its own parse.
function(tessivo_pch target)
  if(NOT TESSIVO_PCH OR NOT TARGET tessivo_pch_lib)
    return()
  endif()
  set(donor ${ARGN})
  if(NOT donor)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      set(donor tessivo_pch_prog)
    else()
      set(donor tessivo_pch_lib)
    endif()
  endif()
  get_target_property(before ${target} TESSIVO_PCH_DONOR)
  set_property(TARGET ${target} PROPERTY TESSIVO_PCH_DONOR ${donor})
  if(NOT before)
    # A deferred call reads its arguments when it runs: the name is written into it now.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _tessivo_pch_apply [[${target}]])")
  endif()
endfunction()
function(_tessivo_pch_apply target)
  get_target_property(donor ${target} TESSIVO_PCH_DONOR)
  get_target_property(skip ${target} TESSIVO_NO_PCH)
  get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
  if(skip OR visibility)
    return()
  endif()
  set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${donor})
  # The headers stay reachable should the compiler refuse the precompiled form.
  target_include_directories(${target} SYSTEM PRIVATE $<TARGET_PROPERTY:${donor},INCLUDE_DIRECTORIES>)
endfunction()

# tessivo_test_suite(<name> LABEL <label> [SOURCES ...] [LIBS ...] [ENV ...] [LAUNCHER <program>]
#                    [RESOURCE_LOCK <name>] [TIMEOUT <s>] [INCLUDES ...] [DEFINES ...]
#                    [DEPENDS ...] [PCH <donor>] [WHOLE_PROGRAM])
# Builds GoogleTest programs (default sources: tests/*.cpp beside the caller) and registers every
# test in them with CTest under the deliverable's label, each in a process of its own or, with
# GROUPED (for programs whose tests do not need a fresh process), in groups of a suite's tests
# that share one process (TIMEOUT, default 600 s, then holds for a group). Test files with a test whose name holds
# "Concurrent" go into a program of their own, <name> with "_tests" replaced by
# "_concurrency_tests", the only kind the ThreadSanitizer tree builds (target concurrency_tests);
# files without tests (fixtures, helpers) go into both. INCLUDES, DEFINES and DEPENDS apply to
# both programs. LAUNCHER runs a program (for listing and for each test) through a wrapper, e.g.
# one that provides a display; tests sharing a RESOURCE_LOCK never run at the same time.
# WHOLE_PROGRAM registers the plain program as one CTest test instead of one per test, for
# programs whose every start is costly (a GUI application); the concurrency program keeps its
# groups, which the ThreadSanitizer run selects by name.
function(tessivo_test_suite name)
  if(NOT TESSIVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "WHOLE_PROGRAM;GROUPED" "LABEL;TIMEOUT;LAUNCHER;RESOURCE_LOCK;PCH"
                        "SOURCES;LIBS;ENV;INCLUDES;DEFINES;DEPENDS" ${ARGN})
  if(NOT T_SOURCES)
    file(GLOB T_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT T_SOURCES)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  if(NOT T_PCH)
    set(T_PCH tessivo_pch_test)
  endif()

  set(plain_sources)
  set(concurrent_sources)
  set(support_sources)
  foreach(src IN LISTS T_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(STRINGS ${abs} tests REGEX "(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P|INSTANTIATE_TEST_SUITE_P)\\(")
    if(NOT tests)
      list(APPEND support_sources ${abs})
    elseif(tests MATCHES "Concurrent")
      list(APPEND concurrent_sources ${abs})
    else()
      list(APPEND plain_sources ${abs})
    endif()
  endforeach()

  string(REGEX REPLACE "_tests$" "" stem ${name})
  set(programs)
  if(plain_sources)
    list(APPEND programs ${name})
    set(${name}_SOURCES ${plain_sources} ${support_sources})
  endif()
  if(concurrent_sources)
    list(APPEND programs ${stem}_concurrency_tests)
    set(${stem}_concurrency_tests_SOURCES ${concurrent_sources} ${support_sources})
  endif()

  foreach(prog IN LISTS programs)
    # The ThreadSanitizer tree builds the concurrency programs only, through concurrency_tests.
    set(exclude)
    if(TESSIVO_SANITIZE STREQUAL "thread")
      set(exclude EXCLUDE_FROM_ALL)
    endif()
    add_executable(${prog} ${exclude} ${${prog}_SOURCES})
    tessivo_warnings(${prog})
    target_compile_options(${prog} PRIVATE ${TESSIVO_TEST_OPT})
    tessivo_pch(${prog} ${T_PCH})
    target_link_libraries(${prog} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    target_compile_definitions(${prog} PRIVATE TESSIVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                                 TESSIVO_BINARY_DIR="${PROJECT_BINARY_DIR}" ${T_DEFINES})
    if(T_INCLUDES)
      target_include_directories(${prog} PRIVATE ${T_INCLUDES})
    endif()
    if(T_DEPENDS)
      add_dependencies(${prog} ${T_DEPENDS})
    endif()
    if(prog MATCHES "_concurrency_tests$")
      if(NOT TARGET concurrency_tests)
        add_custom_target(concurrency_tests)
      endif()
      add_dependencies(concurrency_tests ${prog})
    endif()
    if(T_LAUNCHER)
      # GoogleTest's discovery runs the program, and each test, through this property.
      set_target_properties(${prog} PROPERTIES CROSSCOMPILING_EMULATOR ${T_LAUNCHER})
    endif()
    set(extra_props)
    if(T_ENV)
      list(APPEND extra_props ENVIRONMENT "${T_ENV}")
    endif()
    if(T_RESOURCE_LOCK)
      list(APPEND extra_props RESOURCE_LOCK ${T_RESOURCE_LOCK})
    endif()
    if(T_WHOLE_PROGRAM AND NOT prog MATCHES "_concurrency_tests$")
      # One CTest test for the whole program: every process of it pays for a GUI start-up.
      add_test(NAME ${prog} COMMAND ${T_LAUNCHER} $<TARGET_FILE:${prog}>)
      # Started ahead of the many short ones (a fresh tree has no recorded times), so that it does
      # not run on alone at the end.
      set_tests_properties(${prog} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT} COST 1000 ${extra_props})
    else()
      set(group 1)
      if(T_GROUPED)
        set(group ${TESSIVO_TEST_GROUP})
      endif()
      _tessivo_test_groups(${prog} "${T_LAUNCHER}" ${group} LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT} ${extra_props})
    endif()
  endforeach()
endfunction()

# Registers the tests of a GoogleTest program in groups of up to <group> tests
# (cmake/GTestGroups.cmake), listed when CTest runs, after the program is built, as GoogleTest's
# own PRE_TEST discovery does.
set(TESSIVO_TEST_GROUP 8 CACHE STRING "Tests of one suite that CTest runs in one process")
function(_tessivo_test_groups prog launcher group)
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${prog}_groups")
  set(props "")
  foreach(p IN LISTS ARGN)
    string(APPEND props " [==[${p}]==]")
  endforeach()
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT
"if(EXISTS [==[$<TARGET_FILE:${prog}>]==])
  if(NOT EXISTS [==[${base}_tests.cmake]==] OR
     NOT [==[${base}_tests.cmake]==] IS_NEWER_THAN [==[$<TARGET_FILE:${prog}>]==] OR
     NOT [==[${base}_tests.cmake]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")
    set(TEST_EXECUTABLE [==[$<TARGET_FILE:${prog}>]==])
    set(TEST_EXECUTOR [==[${launcher}]==])
    set(TEST_WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
    set(TEST_PROPERTIES${props})
    set(GROUP_SIZE ${group})
    set(CTEST_FILE [==[${base}_tests.cmake]==])
    set(DISCOVERY_TIMEOUT 60)
    include([==[${PROJECT_SOURCE_DIR}/cmake/GTestGroups.cmake]==])
  endif()
  include([==[${base}_tests.cmake]==])
else()
  add_test(${prog}_NOT_BUILT ${prog}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()

# tessivo_test_optimised(<source>...): test sources whose own loops (plain reference filters and
# solvers over full-size pictures) are most of their tests' time are optimised also in the
# sanitizer trees, in a unit of their own (the precompiled header is unoptimised). Called in the
# folder that makes the test program.
function(tessivo_test_optimised)
  if(NOT TESSIVO_TEST_OPT)
    return()
  endif()
  set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS -O2 SKIP_UNITY_BUILD_INCLUSION ON
                                                 SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# tessivo_bench(<name> SOURCES ... LIBS ...): a Google Benchmark program in build/bin.
function(tessivo_bench name)
  if(NOT TESSIVO_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  tessivo_warnings(${name})
  if(TESSIVO_TEST_OPT)
    target_compile_options(${name} PRIVATE ${TESSIVO_TEST_OPT})
    tessivo_pch(${name} tessivo_pch_bench)
  endif()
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
