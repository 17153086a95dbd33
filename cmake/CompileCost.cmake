# Keeps the cost of compiling the whole tree low, so that both builds and every test fit a small
# build machine:
# - the application's libraries and every test program are built as unity translation units of a
#   few sources each, so the Qt, QCoro, GoogleTest and standard headers are parsed once per batch
#   rather than once per file. The engine's library is left as it is: its sources are cheap to
#   compile one by one, and SQLite's style of file-local names does not mix in one unit;
# - the code of tests (every target under a tests/ or testing/ folder) is optimised for debugging
#   (-Og) rather than speed; the code under test keeps the build type's flags.
#
# A source that cannot share a translation unit with its neighbours (it defines a name that another
# source of the same target defines too) is marked with SKIP_UNITY_BUILD_INCLUSION where it is listed.
set(PALLIMER_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per unity translation unit (0: one per target)")

function(_pallimer_lower_compile_cost directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  file(RELATIVE_PATH relative "${CMAKE_SOURCE_DIR}" "${directory}")
  set(test_code FALSE)
  if(relative MATCHES "(^|/)(tests|testing)(/|$)")
    set(test_code TRUE)
  endif()
  set(unity FALSE)
  if(test_code OR relative MATCHES "^(app|ui|platform|document|DeviceEnrollment)(/|$)")
    set(unity TRUE)
  endif()
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY)$")
      continue()
    endif()
    if(unity)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${PALLIMER_UNITY_BATCH_SIZE})
      # In a unity unit every source is an included file, so GCC takes a coroutine frame that holds
      # a file-local type for a header's type with internal linkage, and warns for nothing.
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
    endif()
    if(test_code)
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Og>)
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    _pallimer_lower_compile_cost(${subdirectory})
  endforeach()
endfunction()

cmake_language(DEFER CALL _pallimer_lower_compile_cost ${CMAKE_SOURCE_DIR})
