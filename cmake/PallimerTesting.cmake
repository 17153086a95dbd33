# Helpers for tests, fuzz targets and benchmarks.
#
#   pallimer_add_test(<name> SOURCES <files...> [LIBRARIES <targets...>] [TIMEOUT <s>] [COST <s>])
#     A GoogleTest program registered with CTest as one test, run with PALLIMER_TESTING set (the
#     application's usage reporting stays off under it). COST is about how many seconds it (each
#     shard) runs in a sanitizer build on two cores: a parallel run starts the costliest tests
#     first, so that none of them is left running alone at the end. A build that has run its tests
#     orders them by their own times; a fresh build has only these.
#   pallimer_gather_tests(<program>)
#     The tests a directory adds after this call are built into one program, <program>, instead of
#     a program each; each stays one CTest test (or its shards) that runs only the suites its own
#     sources define. Called in a parent folder, it gathers the tests of the folders below it too.
#     Tests of one folder include mostly the same headers, so one program compiles them once per
#     unity unit and links once, where a program each did it for every test. Settings a test needs
#     at compile time (definitions, dependencies) go on <program>; a source property set in a
#     folder below the program's needs TARGET_DIRECTORY <program>.
#   pallimer_add_fuzz_target(<name> SOURCES <files...> [LIBRARIES ...] [CORPUS <dir>] [RUNS <n>])
#     <files> define LLVMFuzzerTestOneInput. Always builds <name>_replay, a deterministic driver
#     run by CTest over the corpus plus <n> seeded mutations; with PALLIMER_FUZZ=ON and clang it
#     also builds <name>, a real libFuzzer program.
#   pallimer_add_benchmark(<name> SOURCES <files...> [LIBRARIES ...])
#     A Google Benchmark program under bench/, run by scripts/bench, never by CTest.
include(CMakeParseArguments)
find_package(benchmark QUIET)

set(_pallimer_gtest_libraries GTest::gtest GTest::gtest_main GTest::gmock)

# SHARDS n registers the binary as n tests, each running its share of the cases (gtest sharding),
# so that a parallel run spreads a binary whose cases mostly wait.
function(pallimer_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT;SHARDS;COST" "SOURCES;LIBRARIES" ${ARGN})
  if(PALLIMER_TEST_PROGRAM)
    set(program ${PALLIMER_TEST_PROGRAM})
    target_sources(${program} PRIVATE ${T_SOURCES})
    target_link_libraries(${program} PRIVATE ${T_LIBRARIES})
    _pallimer_suite_filter(${name} ${program} filter ${T_SOURCES})
    set(command ${program} --gtest_filter=${filter})
  else()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBRARIES} ${_pallimer_gtest_libraries})
    set(command ${name})
  endif()
  if(T_SHARDS)
    math(EXPR last "${T_SHARDS} - 1")
    foreach(index RANGE ${last})
      set(test ${name}_shard${index})
      add_test(NAME ${test} COMMAND ${command})
      set_tests_properties(${test} PROPERTIES ENVIRONMENT_MODIFICATION
        "PALLIMER_TESTING=set:1;GTEST_TOTAL_SHARDS=set:${T_SHARDS};GTEST_SHARD_INDEX=set:${index}")
      list(APPEND tests ${test})
    endforeach()
  else()
    set(tests ${name})
    add_test(NAME ${name} COMMAND ${command})
    # Kept apart from the ENVIRONMENT property, which test folders set for themselves.
    set_tests_properties(${name} PROPERTIES ENVIRONMENT_MODIFICATION "PALLIMER_TESTING=set:1")
  endif()
  if(T_TIMEOUT)
    set_tests_properties(${tests} PROPERTIES TIMEOUT ${T_TIMEOUT})
  endif()
  if(T_COST)
    set_tests_properties(${tests} PROPERTIES COST ${T_COST})
  endif()
endfunction()

macro(pallimer_gather_tests program)
  set(PALLIMER_TEST_PROGRAM ${program})
  add_executable(${program})
  # Test code wherever the program is made (a parent folder gathers the folders below it).
  set_target_properties(${program} PROPERTIES PALLIMER_GATHERED_TESTS ON)
  target_link_libraries(${program} PRIVATE ${_pallimer_gtest_libraries})
endmacro()

# The GoogleTest filter that selects the cases <sources> define, whatever their parameters or
# type lists add to the names. A suite that two tests of one program both define would run in
# both, so it is refused.
function(_pallimer_suite_filter test program out)
  set(suites)
  foreach(source IN LISTS ARGN)
    get_filename_component(path "${source}" ABSOLUTE)
    file(STRINGS "${path}" lines REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\(")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*[A-Z_]+\\([ \t]*([A-Za-z0-9_]+).*" "\\1" suite "${line}")
      list(APPEND suites ${suite})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  if(NOT suites)
    message(FATAL_ERROR "${test}: no test suite found in ${ARGN}")
  endif()
  set(patterns)
  foreach(suite IN LISTS suites)
    get_property(owner GLOBAL PROPERTY _pallimer_suite_${program}_${suite})
    if(owner)
      message(FATAL_ERROR "${test}: suite ${suite} is also defined by ${owner} in ${program}")
    endif()
    set_property(GLOBAL PROPERTY _pallimer_suite_${program}_${suite} ${test})
    list(APPEND patterns "${suite}.*" "*/${suite}.*" "${suite}/*" "*/${suite}/*")
  endforeach()
  string(JOIN ":" filter ${patterns})
  set(${out} "${filter}" PARENT_SCOPE)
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
