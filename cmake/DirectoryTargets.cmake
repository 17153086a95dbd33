# pallimer_directory_targets(<directory> <out> [SKIP <regex>]): the targets <directory> and every
# directory under it define; with SKIP, none of a directory whose path matches <regex> or of those
# under it.
function(pallimer_directory_targets directory out)
  cmake_parse_arguments(WALK "" "SKIP" "" ${ARGN})
  get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    if(WALK_SKIP AND subdirectory MATCHES "${WALK_SKIP}")
      continue()
    endif()
    pallimer_directory_targets("${subdirectory}" more ${ARGN})
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()
