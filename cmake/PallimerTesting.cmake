# Helpers for tests, fuzz targets and benchmarks.
#
#   pallimer_add_test(<name> SOURCES <files...> [LIBRARIES <targets...>] [TIMEOUT <s>])
#     A GoogleTest program registered with CTest as one test, run with PALLIMER_TESTING set (the
#     application's usage reporting stays off under it).
#   pallimer_add_fuzz_target(<name> SOURCES <files...> [LIBRARIES ...] [CORPUS <dir>] [RUNS <n>])
#     <files> define LLVMFuzzerTestOneInput. Always builds <name>_replay, a deterministic driver
#     run by CTest over the corpus plus <n> seeded mutations; with PALLIMER_FUZZ=ON and clang it
#     also builds <name>, a real libFuzzer program.
#   pallimer_add_benchmark(<name> SOURCES <files...> [LIBRARIES ...])
#     A Google Benchmark program under bench/, run by scripts/bench, never by CTest.
include(CMakeParseArguments)
find_package(benchmark QUIET)

# SHARDS n registers the binary as n tests, each running its share of the cases (gtest sharding),
# so that a parallel run spreads a binary whose cases mostly wait.
function(pallimer_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT;SHARDS" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBRARIES} GTest::gtest GTest::gtest_main GTest::gmock)
  if(T_SHARDS)
    math(EXPR last "${T_SHARDS} - 1")
    foreach(index RANGE ${last})
      set(test ${name}_shard${index})
      add_test(NAME ${test} COMMAND ${name})
      set_tests_properties(${test} PROPERTIES ENVIRONMENT_MODIFICATION
        "PALLIMER_TESTING=set:1;GTEST_TOTAL_SHARDS=set:${T_SHARDS};GTEST_SHARD_INDEX=set:${index}")
      list(APPEND tests ${test})
    endforeach()
  else()
    set(tests ${name})
    add_test(NAME ${name} COMMAND ${name})
    # Kept apart from the ENVIRONMENT property, which test folders set for themselves.
    set_tests_properties(${name} PROPERTIES ENVIRONMENT_MODIFICATION "PALLIMER_TESTING=set:1")
  endif()
  if(T_TIMEOUT)
    set_tests_properties(${tests} PROPERTIES TIMEOUT ${T_TIMEOUT})
  endif()
endfunction()

function(pallimer_add_fuzz_target name)
  cmake_parse_arguments(F "" "CORPUS;RUNS" "SOURCES;LIBRARIES" ${ARGN})
  if(NOT F_RUNS)
    set(F_RUNS 2000)
  endif()
  add_executable(${name}_replay ${F_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
  target_link_libraries(${name}_replay PRIVATE ${F_LIBRARIES})
  add_test(NAME ${name}_replay COMMAND ${name}_replay --runs=${F_RUNS} ${F_CORPUS})
  if(PALLIMER_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${F_LIBRARIES})
  endif()
endfunction()

function(pallimer_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBRARIES" ${ARGN})
  if(NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBRARIES} benchmark::benchmark benchmark::benchmark_main)
endfunction()
