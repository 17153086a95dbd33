# Installs the desktop entry into a private prefix and checks it: both URL schemes the application
# handles are registered, and desktop-file-validate (where installed) reports nothing.
#   cmake -DBUILD_DIR=<build> -DPREFIX=<folder> -DSCHEME=<login callback scheme> -P desktop_entry_test.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --component desktop --prefix "${PREFIX}"
                RESULT_VARIABLE installed)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
set(entry "${PREFIX}/share/applications/pallimer.desktop")
file(READ "${entry}" text)
foreach(line "MimeType=x-scheme-handler/pallimer;x-scheme-handler/${SCHEME};" "Exec=pallimer %u")
  string(FIND "${text}" "\n${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the entry lacks the line ${line}")
  endif()
endforeach()

find_program(VALIDATOR desktop-file-validate)
if(NOT VALIDATOR)
  message("desktop-file-validate is not installed")
  return()
endif()
execute_process(COMMAND "${VALIDATOR}" "${entry}" RESULT_VARIABLE valid OUTPUT_VARIABLE report ERROR_VARIABLE report)
if(NOT valid EQUAL 0 OR NOT report STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate: ${report}")
endif()
