# Splits the amalgamation into OUT_DIR, applies every patch of PATCH_DIR and generates the opcode
# tables from the patched vdbe.c. Works in a scratch folder and moves it into place only when all
# steps succeed, so a failed patch never leaves a half-patched tree behind.
set(_scratch "${OUT_DIR}.tmp")
file(REMOVE_RECURSE "${_scratch}")
file(MAKE_DIRECTORY "${_scratch}/embedded")

execute_process(COMMAND "${TOOL}" split "${AMALGAMATION}" "${_scratch}" RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "splitting ${AMALGAMATION} failed")
endif()
file(RENAME "${_scratch}/sqlite3.h" "${_scratch}/embedded/sqlite3.h")

# A file's own patch (<file>.patch) applies first, then its topic patches (<file>+<topic>.patch)
# in name order, so changes of unrelated features to one file stay in separate patches.
file(GLOB _patches "${PATCH_DIR}/*.patch")
list(SORT _patches)
set(_ordered)
set(_topics)
foreach(_patch IN LISTS _patches)
  get_filename_component(_name "${_patch}" NAME)
  if(_name MATCHES "\\+")
    list(APPEND _topics "${_patch}")
  else()
    list(APPEND _ordered "${_patch}")
  endif()
endforeach()
list(APPEND _ordered ${_topics})
foreach(_patch IN LISTS _ordered)
  get_filename_component(_target "${_patch}" NAME_WLE)
  string(REGEX REPLACE "\\+.*$" "" _target "${_target}")
  execute_process(
    COMMAND patch --batch --silent --forward --no-backup-if-mismatch "${_target}"
    INPUT_FILE "${_patch}"
    WORKING_DIRECTORY "${_scratch}"
    RESULT_VARIABLE _rc
    OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "patch for ${_target} did not apply (${_patch}):\n${_out}")
  endif()
endforeach()

# Opcode numbers and names follow the patched virtual machine.
execute_process(COMMAND "${OPCODE_TOOL}" vdbe.c parse.h opcodes.h opcodes.c
                WORKING_DIRECTORY "${_scratch}" RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "generating the opcode tables failed")
endif()

file(REMOVE_RECURSE "${OUT_DIR}")
file(RENAME "${_scratch}" "${OUT_DIR}")
