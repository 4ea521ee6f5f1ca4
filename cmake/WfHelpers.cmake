# Small helpers shared by every folder's CMakeLists.txt: tests, benchmarks and fuzz targets.
include(GoogleTest)

# wf_test(name SOURCES a.cpp b.cpp LIBS wf_store ...): one GoogleTest program, registered
# with CTest case by case. Tests run with the build's bin folder as working directory.
# LOCK name: its cases never run beside other tests holding the same CTest resource lock.
# OWN_PIDS: its cases start copies of the program (or stand-ins with its name) and run in a
# PID namespace of their own (WF_OWN_PIDS), where the program's limit on running copies
# cannot see the user's copies or another test's.
# OWN_DISPLAY: each case runs on a virtual X server of its own (WF_OWN_DISPLAY), and a case
# that skips fails: these cases are there to run.
# THREADED: its cases run threads of the code under test; they carry the CTest label
# "threaded", which the ThreadSanitizer build (WF_TSAN) runs.
# THREADED_CASES pattern: only the cases the gtest filter selects run threads; the
# ThreadSanitizer build registers only those, with the label.
# TEST_FILTER pattern: only the cases the gtest filter selects are registered.
function(wf_test name)
  cmake_parse_arguments(T "OWN_PIDS;OWN_DISPLAY;THREADED" "LOCK;TEST_FILTER;THREADED_CASES"
                        "SOURCES;LIBS" ${ARGN})
  if(NOT WF_TESTS)
    return()
  endif()
  find_package(GTest REQUIRED)
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(props "")
  if(T_LOCK)
    set(props RESOURCE_LOCK ${T_LOCK})
  endif()
  set(filter "")
  if(T_TEST_FILTER)
    set(filter TEST_FILTER ${T_TEST_FILTER})
  endif()
  # gtest_discover_tests (CMake 3.25) runs the listing and every case through the target's
  # emulator: that is where the launchers go.
  set(launchers "")
  if(T_OWN_PIDS)
    list(APPEND launchers ${WF_OWN_PIDS})
  endif()
  if(T_THREADED)
    list(APPEND props LABELS threaded)
  elseif(T_THREADED_CASES AND WF_TSAN)
    set(filter TEST_FILTER ${T_THREADED_CASES})
    list(APPEND props LABELS threaded)
  endif()
  if(T_OWN_DISPLAY)
    list(APPEND launchers ${WF_OWN_DISPLAY})
    list(APPEND props FAIL_REGULAR_EXPRESSION SKIPPED)
  endif()
  if(launchers)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${launchers}")
  endif()
  # Each property value is one list element: the discovered tests' properties are passed on
  # as a flat list, so a value holding a ';' would split and shift every property after it.
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests ${filter}
                       PROPERTIES ${props}
                       ENVIRONMENT "WF_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
                       ENVIRONMENT_MODIFICATION "WF_DURABLE_WRITES=set:0"
                       DISCOVERY_TIMEOUT 60)
endfunction()

# The launchers that run a test command in a PID namespace of its own and on a virtual X
# server of its own (see tests/support).
cmake_path(SET WF_OWN_PIDS NORMALIZE ${CMAKE_CURRENT_LIST_DIR}/../tests/support/own_pids.sh)
cmake_path(SET WF_OWN_DISPLAY NORMALIZE ${CMAKE_CURRENT_LIST_DIR}/../tests/support/own_display.sh)

# wf_bench(name SOURCES ... LIBS ...): one Google Benchmark program in build/bench.
function(wf_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# wf_fuzz(name SOURCES ... LIBS ...): one libFuzzer target in build/fuzz; only in WF_FUZZ builds.
function(wf_fuzz name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT WF_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS} Threads::Threads)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set_property(GLOBAL APPEND PROPERTY WF_FUZZ_TARGETS ${name})
endfunction()
