# Keeps the cost of compiling the whole tree low, so that both builds and every test fit a small
# build machine:
# - the application's libraries and every test program are built as unity translation units of a
#   few sources each, so the Qt, QCoro, GoogleTest and standard headers are parsed once per batch
#   rather than once per file. The engine's library is left as it is: its sources are cheap to
#   compile one by one, and SQLite's style of file-local names does not mix in one unit. A Qt
#   class's meta-object code is included at the end of its source (#include "moc_<name>.cpp"), so
#   it compiles inside its unit instead of in one more unit per target that parses Qt again;
# - the code of tests (every target under a tests/ or testing/ folder, and the programs that gather
#   tests) is not optimised (-O0 compiles a test's unit in two thirds of the time -Og takes); the
#   code under test keeps the build type's flags. A sanitizer build takes -Og for it: instrumented
#   code left unoptimised runs markedly slower, and there -O0 saves little;
# - test programs include a precompiled header of the GoogleTest, Qt, QCoro and standard headers
#   that nearly all of them parse (about a quarter of compiling a test's unit otherwise). GCC
#   takes a precompiled header only where it was made with the same code model and macros, so
#   there are two: one for the programs that use Qt and one for those that do not.
#
# A source that cannot share a translation unit with its neighbours (it defines a name that another
# source of the same target defines too) is marked with SKIP_UNITY_BUILD_INCLUSION where it is listed.
include(DirectoryTargets)
include(LinkClosure)

set(PALLIMER_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per unity translation unit (0: one per target)")

# The precompiled headers are made for C++ GoogleTest programs (GoogleTest defines macros that the
# headers depend on): a program with C sources, or a helper program that does not link GoogleTest,
# parses its headers itself.
function(_pallimer_reuse_test_headers target)
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.c$")
  get_target_property(libraries ${target} LINK_LIBRARIES)
  if(sources OR NOT "GTest::gtest" IN_LIST libraries)
    return()
  endif()
  pallimer_link_closure(${target} closure)
  if("Qt6::Core" IN_LIST closure)
    target_precompile_headers(${target} REUSE_FROM pallimer_qt_test_headers)
  else()
    target_precompile_headers(${target} REUSE_FROM pallimer_test_headers)
  endif()
endfunction()

if(PALLIMER_SANITIZE)
  set(_pallimer_test_code_optimisation -Og)
else()
  set(_pallimer_test_code_optimisation -O0)
endif()

function(_pallimer_lower_compile_cost target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY)$")
    return()
  endif()
  get_target_property(directory ${target} SOURCE_DIR)
  file(RELATIVE_PATH relative "${CMAKE_SOURCE_DIR}" "${directory}")
  set(test_code FALSE)
  if(relative MATCHES "(^|/)(tests|testing)(/|$)")
    set(test_code TRUE)
  endif()
  set(unity FALSE)
  if(test_code OR relative MATCHES "^(app|ui|platform|document|DeviceEnrollment)(/|$)")
    set(unity TRUE)
  endif()
  get_target_property(gathered ${target} PALLIMER_GATHERED_TESTS)
  if(gathered)
    set(test_code TRUE)
    set(unity TRUE)
  endif()
  if(unity)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${PALLIMER_UNITY_BATCH_SIZE})
    # In a unity unit every source is an included file, so GCC takes a coroutine frame that holds
    # a file-local type for a header's type with internal linkage, and warns for nothing.
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
  if(test_code)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${_pallimer_test_code_optimisation}>)
    if(type STREQUAL "EXECUTABLE")
      _pallimer_reuse_test_headers(${target})
    endif()
  endif()
endfunction()

# A program that is never built on its own; it only makes the precompiled header its family of
# test programs reuses, with the flags they are compiled with.
function(_pallimer_add_test_header_host name)
  cmake_parse_arguments(H "" "" "HEADERS;LIBRARIES" ${ARGN})
  add_executable(${name} EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/cmake/test_header_host.cpp)
  target_link_libraries(${name} PRIVATE ${H_LIBRARIES} GTest::gtest)
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${_pallimer_test_code_optimisation} -Wno-subobject-linkage>)
  target_precompile_headers(${name} PRIVATE ${H_HEADERS})
endfunction()

set(_pallimer_standard_test_headers
  <algorithm> <chrono> <cstdint> <cstdlib> <cstring> <filesystem> <fstream> <functional> <map> <memory>
  <optional> <random> <set> <string> <thread> <vector> <gtest/gtest.h>)

function(_pallimer_add_test_header_hosts)
  find_package(Qt6 REQUIRED COMPONENTS Core)
  find_package(QCoro6 REQUIRED COMPONENTS Core)
  _pallimer_add_test_header_host(pallimer_test_headers HEADERS ${_pallimer_standard_test_headers})
  _pallimer_add_test_header_host(pallimer_qt_test_headers
    HEADERS ${_pallimer_standard_test_headers} <QByteArray> <QCoreApplication> <QDir> <QFile> <QObject> <QString>
            <QTemporaryDir> <QUrl> <QCoro/QCoroTask>
    LIBRARIES Qt6::Core QCoro6::Core)
endfunction()

function(_pallimer_lower_compile_cost_everywhere)
  _pallimer_add_test_header_hosts()
  pallimer_directory_targets("${CMAKE_SOURCE_DIR}" targets)
  foreach(target IN LISTS targets)
    _pallimer_lower_compile_cost(${target})
  endforeach()
endfunction()

cmake_language(DEFER CALL _pallimer_lower_compile_cost_everywhere)
