# Regenerates the rename patches (patches/<file>.patch for the files sqlite_rename_tool rewrites)
# from the pristine split sources, and either stores them (MODE=write) or checks that the stored
# ones are exactly what the tool produces today (MODE=check).
#   cmake -DSPLIT_TOOL=... -DRENAME_TOOL=... -DAMALGAMATION=... -DPATCH_DIR=... -DWORK_DIR=... -DMODE=... -P make_rename_patches.cmake
set(_pristine "${WORK_DIR}/pristine")
set(_renamed "${WORK_DIR}/renamed")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${_pristine}" "${_renamed}")

execute_process(COMMAND "${SPLIT_TOOL}" split "${AMALGAMATION}" "${_pristine}" RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "splitting ${AMALGAMATION} failed")
endif()
execute_process(COMMAND "${RENAME_TOOL}" "${_pristine}" "${_renamed}" RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "the rename tool failed")
endif()

file(GLOB _files RELATIVE "${_renamed}" "${_renamed}/*")
list(SORT _files)
set(_stale "")
foreach(_file IN LISTS _files)
  execute_process(
    COMMAND diff -u --label "${_file}" --label "${_file}" "${_pristine}/${_file}" "${_renamed}/${_file}"
    OUTPUT_FILE "${WORK_DIR}/${_file}.patch"
    RESULT_VARIABLE _rc)
  if(_rc GREATER 1)
    message(FATAL_ERROR "diff failed for ${_file}")
  endif()
  if(MODE STREQUAL "write")
    file(COPY_FILE "${WORK_DIR}/${_file}.patch" "${PATCH_DIR}/${_file}.patch" ONLY_IF_DIFFERENT)
  else()
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK_DIR}/${_file}.patch" "${PATCH_DIR}/${_file}.patch"
                    RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      list(APPEND _stale "${_file}.patch")
    endif()
  endif()
endforeach()
if(_stale)
  message(FATAL_ERROR "stored rename patches differ from the rename tool's output: ${_stale}\n"
                      "regenerate them with: cmake --build <build> --target sqlite_rename_patches")
endif()
