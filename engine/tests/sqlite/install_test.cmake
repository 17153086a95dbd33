# Installs the engine under a scratch prefix, builds a C program against it with pkg-config and runs it.
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --component vaskmere --prefix "${WORK_DIR}/prefix"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(f lib/libvaskmere.a include/sqlite3.h include/vaskmere.h lib/pkgconfig/vaskmere.pc)
  if(NOT EXISTS "${WORK_DIR}/prefix/${f}")
    message(FATAL_ERROR "the install lacks ${f}")
  endif()
endforeach()
set(ENV{PKG_CONFIG_PATH} "${WORK_DIR}/prefix/lib/pkgconfig")
execute_process(COMMAND pkg-config --cflags --libs vaskmere OUTPUT_VARIABLE flags RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know vaskmere")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
execute_process(COMMAND "${C_COMPILER}" "${PROGRAM}" -o "${WORK_DIR}/program" ${flags} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "compiling against the installed library failed:\n${err}")
endif()
execute_process(COMMAND "${WORK_DIR}/program" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "3\\.54\\.1 ok")
  message(FATAL_ERROR "the installed library did not run: ${out}")
endif()

# A shared library made of the whole archive: one definition of every symbol, or the link fails.
# Language bindings load the engine this way in place of libsqlite3.so.
execute_process(COMMAND "${C_COMPILER}" -shared -o "${WORK_DIR}/libwhole.so"
                        -Wl,--whole-archive "${WORK_DIR}/prefix/lib/libvaskmere.a" -Wl,--no-whole-archive ${flags}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "a shared library of the whole archive does not link:\n${err}")
endif()

# Stock SQLite of the same version and options, as a shared library.
string(REPLACE "," ";" options "${SQLITE_OPTIONS}")
list(TRANSFORM options PREPEND "-D")
execute_process(COMMAND "${C_COMPILER}" -shared -fPIC -O0 ${options} "${AMALGAMATION}" -o "${WORK_DIR}/libstock.so"
                        -lpthread -ldl -lm
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building stock SQLite as a shared library failed:\n${err}")
endif()

# The sqlite3_* names a shared library exports, one per line, sorted; the engine's own
# sqlite3_vaskmere_* entry points are not SQLite's.
function(exported_sqlite_names library out)
  execute_process(COMMAND "${NM}" -D --defined-only "${library}" OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${library}")
  endif()
  string(REGEX MATCHALL "[ \t]sqlite3_[A-Za-z0-9_]+" names "${symbols}")
  list(TRANSFORM names STRIP)
  list(FILTER names EXCLUDE REGEX "^sqlite3_vaskmere_")
  list(SORT names)
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()
exported_sqlite_names("${WORK_DIR}/libwhole.so" ours)
exported_sqlite_names("${WORK_DIR}/libstock.so" stock)
set(missing ${stock})
list(REMOVE_ITEM missing ${ours})
set(extra ${ours})
list(REMOVE_ITEM extra ${stock})
if(missing OR extra)
  message(FATAL_ERROR "the exported SQLite interface differs from stock SQLite's: missing ${missing}; extra ${extra}")
endif()
if(NOT stock)
  message(FATAL_ERROR "no sqlite3_* names read from stock SQLite: the comparison would prove nothing")
endif()
