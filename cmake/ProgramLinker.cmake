# Links the programs with lld where it is installed: it links a test program in about a third of
# the CPU time of the default linker, and a build makes hundreds of them.
#
# lld redirects a wrapped symbol (--wrap) also where the object file that defines it calls it,
# where the default linker redirects only calls from other objects; a program that wraps symbols
# keeps the default linker so that it goes on testing what it was written against.
include(CheckLinkerFlag)
include(DirectoryTargets)
include(LinkClosure)
check_linker_flag(CXX "-fuse-ld=lld" PALLIMER_HAVE_LLD)

# Sets <out> to TRUE when linking <target> wraps a symbol: its own link options or those of any
# library it links, directly or through other libraries.
function(_pallimer_wraps_symbols target out)
  pallimer_link_closure(${target} libraries)
  foreach(library IN LISTS libraries)
    if(library STREQUAL target)
      get_target_property(options ${library} LINK_OPTIONS)
    else()
      get_target_property(options ${library} INTERFACE_LINK_OPTIONS)
    endif()
    if(options MATCHES "--wrap")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

function(_pallimer_link_with_lld)
  pallimer_directory_targets("${CMAKE_SOURCE_DIR}" targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      _pallimer_wraps_symbols(${target} wraps)
      if(NOT wraps)
        target_link_options(${target} PRIVATE -fuse-ld=lld)
      endif()
    endif()
  endforeach()
endfunction()

# Deferred to the end of the top-level directory, when every program and library is declared.
if(PALLIMER_HAVE_LLD)
  cmake_language(DEFER CALL _pallimer_link_with_lld)
endif()
