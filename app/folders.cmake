# The application's folders in one direction. Each folder names the folders directly below it that
# it uses; its sources may include, and its libraries link, those and what lies below them, never a
# folder above it or beside it. A loop between two folders therefore fails to configure, naming the
# include or the link that closes it; an include added to a file after the last configure fails
# the folder's next build the same way.
#
#   pallimer_app_folder(<folder> [BELOW <folders it uses>])   adds the folder, checking its includes
#   pallimer_check_app_links()                                once every folder is added
#
# A folder's tests/ and testing/ are held to nothing: tests may take what they need from anywhere.
include(DirectoryTargets)
include(IncludeDirection)

set(PALLIMER_APP_DIR "${CMAKE_CURRENT_LIST_DIR}")
set_property(GLOBAL PROPERTY PALLIMER_APP_FOLDERS "")

function(pallimer_app_folder name)
  cmake_parse_arguments(FOLDER "" "" "BELOW" ${ARGN})
  pallimer_direction_closure(closure folder ${name} ${FOLDER_BELOW})
  set_property(GLOBAL APPEND PROPERTY PALLIMER_APP_FOLDERS ${name})

  file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE "${PALLIMER_APP_DIR}"
    "${PALLIMER_APP_DIR}/${name}/*.h" "${PALLIMER_APP_DIR}/${name}/*.cpp")
  list(FILTER files EXCLUDE REGEX "/(tests|testing)/")
  pallimer_folder_includes_check("${PALLIMER_APP_DIR}" "app/" ${name} "${closure}" "${files}")
  pallimer_check_folder_includes_at_build(app_${name}_includes ROOT "${PALLIMER_APP_DIR}" PREFIX "app/"
    FOLDER ${name} ALLOWED ${closure} FILES ${files})
  add_subdirectory(${name})
  _pallimer_app_libraries(${name} libraries)
  foreach(library IN LISTS libraries)
    add_dependencies(${library} app_${name}_includes)
  endforeach()
endfunction()

# The libraries a folder defines, but for those of its tests/ and testing/.
function(_pallimer_app_libraries folder out)
  pallimer_directory_targets("${PALLIMER_APP_DIR}/${folder}" libraries SKIP "/(tests|testing)$")
  set(${out} ${libraries} PARENT_SCOPE)
endfunction()

# The app folder that defines target, or nothing for a target from elsewhere.
function(_pallimer_app_folder_of target out)
  set(folder "")
  if(TARGET "${target}")
    get_target_property(imported "${target}" IMPORTED)
    get_target_property(aliased "${target}" ALIASED_TARGET)
    if(NOT imported AND NOT aliased)
      get_target_property(source "${target}" SOURCE_DIR)
      file(RELATIVE_PATH relative "${PALLIMER_APP_DIR}" "${source}")
      if(NOT relative MATCHES "^\\.\\.")
        string(REGEX REPLACE "/.*" "" folder "${relative}")
      endif()
    endif()
  endif()
  set(${out} "${folder}" PARENT_SCOPE)
endfunction()

function(pallimer_check_app_links)
  get_property(folders GLOBAL PROPERTY PALLIMER_APP_FOLDERS)
  set(refused "")
  foreach(folder IN LISTS folders)
    get_property(closure GLOBAL PROPERTY PALLIMER_folder_CLOSURE_${folder})
    _pallimer_app_libraries(${folder} libraries)
    foreach(library IN LISTS libraries)
      get_target_property(linked ${library} LINK_LIBRARIES)
      foreach(item IN LISTS linked)
        _pallimer_app_folder_of("${item}" other)
        if(other AND NOT other IN_LIST closure)
          list(APPEND refused "  ${library} (app/${folder}) links ${item} (app/${other})")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(refused)
    list(JOIN refused "\n" refused)
    message(FATAL_ERROR "App libraries link a folder that is not below their own:\n${refused}")
  endif()
endfunction()
