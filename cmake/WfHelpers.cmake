# Small helpers shared by every folder's CMakeLists.txt: tests, benchmarks and fuzz targets.
include(GoogleTest)

# wf_test(name SOURCES a.cpp b.cpp LIBS wf_store ...): one GoogleTest program, registered
# with CTest case by case. Tests run with the build's bin folder as working directory.
# LOCK name: its cases never run beside other tests holding the same CTest resource lock.
function(wf_test name)
  cmake_parse_arguments(T "" "LOCK" "SOURCES;LIBS" ${ARGN})
  if(NOT WF_TESTS)
    return()
  endif()
  find_package(GTest REQUIRED)
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(lock "")
  if(T_LOCK)
    set(lock RESOURCE_LOCK ${T_LOCK})
  endif()
  # Each property value is one list element: the discovered tests' properties are passed on
  # as a flat list, so a value holding a ';' would split and shift every property after it.
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests
                       PROPERTIES ${lock}
                       ENVIRONMENT "WF_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
                       ENVIRONMENT_MODIFICATION "WF_DURABLE_WRITES=set:0"
                       DISCOVERY_TIMEOUT 60)
endfunction()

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
