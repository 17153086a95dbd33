# Folders kept in one direction: the engine's layers and the application's folders. Each folder
# names the folders directly below it that it uses; it may reach those and all that lies below
# them, and nothing else.
#
#   pallimer_direction_closure(<out> <kind> <folder> [<folders directly below it>...])
#     <folder> with every folder below it, each of those defined before it as the same <kind>;
#     recorded for the folders defined after it.
#   pallimer_refused_includes(<out> ROOT <dir> [PREFIX <text>] ALLOWED <folders...> FILES <files...>
#                             [OWN <folder>] [PRIVATE <subfolder>])
#     The quoted includes of FILES (paths relative to ROOT) that reach a folder of ROOT outside
#     ALLOWED, each as "  <file>: <included>". An include names its folder right after PREFIX
#     ("app/note_database/x.h" with PREFIX "app/"); includes without PREFIX are someone else's.
#     Also refused: a path that climbs with ".." or starts at "/", and, with PRIVATE, a <subfolder>
#     of another folder, at its top or deeper (OWN is the folder whose files these are).
#   pallimer_folder_includes_check(<root> <prefix> <folder> <allowed> <files>)
#     Fails with every include of <folder>'s <files> that reaches a folder outside <allowed>.
#   pallimer_check_folder_includes_at_build(<target> ROOT <dir> PREFIX <text> FOLDER <folder>
#                                           ALLOWED <folders...> FILES <files...>)
#     The same check again whenever one of <files> changed, as <target>, for the folder's
#     libraries to depend on: an include added between two configures fails the build.

function(pallimer_direction_closure out kind name)
  set(closure ${name})
  foreach(lower IN LISTS ARGN)
    get_property(lower_closure GLOBAL PROPERTY PALLIMER_${kind}_CLOSURE_${lower})
    if(NOT lower_closure)
      message(FATAL_ERROR "${kind} ${name}: ${lower} is not a ${kind} defined before it")
    endif()
    list(APPEND closure ${lower_closure})
  endforeach()
  list(REMOVE_DUPLICATES closure)
  set_property(GLOBAL PROPERTY PALLIMER_${kind}_CLOSURE_${name} ${closure})
  set(${out} ${closure} PARENT_SCOPE)
endfunction()

function(pallimer_refused_includes out)
  cmake_parse_arguments(CHECK "" "ROOT;PREFIX;OWN;PRIVATE" "ALLOWED;FILES" ${ARGN})
  set(refused "")
  foreach(file IN LISTS CHECK_FILES)
    file(STRINGS "${CHECK_ROOT}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" included "${line}")
      string(FIND "${included}" "${CHECK_PREFIX}" at)
      if(NOT at EQUAL 0)
        continue()
      endif()
      string(LENGTH "${CHECK_PREFIX}" prefix_length)
      string(SUBSTRING "${included}" ${prefix_length} -1 path)
      if(NOT path MATCHES "/")
        continue()
      endif()
      string(REGEX REPLACE "/.*" "" folder "${path}")
      if(path MATCHES "(^|/)\\.\\.(/|$)" OR path MATCHES "^/" OR
         (IS_DIRECTORY "${CHECK_ROOT}/${folder}" AND NOT folder IN_LIST CHECK_ALLOWED) OR
         (CHECK_PRIVATE AND NOT folder STREQUAL "${CHECK_OWN}" AND path MATCHES "^[^/]+/(.+/)?${CHECK_PRIVATE}/"))
        list(APPEND refused "  ${file}: ${included}")
      endif()
    endforeach()
  endforeach()
  set(${out} "${refused}" PARENT_SCOPE)
endfunction()

function(pallimer_folder_includes_check root prefix folder allowed files)
  pallimer_refused_includes(refused ROOT "${root}" PREFIX "${prefix}" ALLOWED ${allowed} FILES ${files})
  if(refused)
    list(JOIN refused "\n" refused)
    message(FATAL_ERROR "Folder ${prefix}${folder} includes a folder that is not below it:\n${refused}")
  endif()
endfunction()

function(pallimer_check_folder_includes_at_build target)
  cmake_parse_arguments(CHECK "" "ROOT;PREFIX;FOLDER" "ALLOWED;FILES" ${ARGN})
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}.stamp")
  list(TRANSFORM CHECK_FILES PREPEND "${CHECK_ROOT}/" OUTPUT_VARIABLE paths)
  list(JOIN CHECK_ALLOWED "$<SEMICOLON>" allowed)
  list(JOIN CHECK_FILES "$<SEMICOLON>" files)
  add_custom_command(OUTPUT "${stamp}"
    COMMAND "${CMAKE_COMMAND}" "-DROOT=${CHECK_ROOT}" "-DPREFIX=${CHECK_PREFIX}" "-DFOLDER=${CHECK_FOLDER}"
            "-DALLOWED=${allowed}" "-DFILES=${files}" "-DSTAMP=${stamp}"
            -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/CheckFolderIncludes.cmake"
    DEPENDS ${paths} "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/CheckFolderIncludes.cmake"
            "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    COMMENT "Checking the includes of ${CHECK_PREFIX}${CHECK_FOLDER}"
    VERBATIM)
  add_custom_target(${target} DEPENDS "${stamp}")
endfunction()
