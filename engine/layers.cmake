# The engine's layers. Each folder is an OBJECT library that sees only itself and the layers it is
# built on: its sources compile against an include view, a directory of real folders holding one
# link per file of those layers and nothing of the layers above, so an upward include finds no
# file. The layer's own sources are compiled through their links in that view too, which makes an
# include relative to the including file ("../vc/x.h") resolve inside the view as well. No include
# root of a layer lies inside the source tree: the engine's public header and SQLite's hooks header
# are reached through links in the view too. libvaskmere.a bundles the objects of every layer.
#
#   vaskmere_layer(<folder> BELOW <layers it includes> SOURCES <its sources>)
#
# A layer names the layers directly below it that it uses; it sees their views as well, but for
# what a layer keeps in an internal/ folder (at its top or in one of its subfolders), which only the
# layer itself (and the tests) see.

include(IncludeDirection)

set(VASKMERE_ENGINE_DIR "${CMAKE_CURRENT_LIST_DIR}")
set(VASKMERE_LAYER_VIEWS "${CMAKE_BINARY_DIR}/engine/layer_views")
set(_vaskmere_layer_files "*.h" "*.c" "*.cpp" "*.inc")

# Every quoted include of an engine header names its layer first ("btree/x.h"); the build already
# refuses one above the layer, this says which line at configure time.
function(_vaskmere_check_includes name closure files)
  pallimer_refused_includes(refused ROOT "${VASKMERE_ENGINE_DIR}" ALLOWED ${closure} FILES ${files}
    OWN ${name} PRIVATE internal)
  if(refused)
    list(JOIN refused "\n" refused)
    message(FATAL_ERROR "Layer ${name} includes what is above it or outside its view:\n${refused}")
  endif()
endfunction()

function(vaskmere_layer name)
  cmake_parse_arguments(LAYER "" "" "BELOW;SOURCES" ${ARGN})
  pallimer_direction_closure(closure layer ${name} ${LAYER_BELOW})

  set(view "${VASKMERE_LAYER_VIEWS}/${name}")
  file(REMOVE_RECURSE "${view}")
  foreach(folder IN LISTS closure)
    list(TRANSFORM _vaskmere_layer_files PREPEND "${VASKMERE_ENGINE_DIR}/${folder}/" OUTPUT_VARIABLE patterns)
    file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE "${VASKMERE_ENGINE_DIR}" ${patterns})
    if(NOT folder STREQUAL name)
      list(FILTER files EXCLUDE REGEX "^${folder}/(.+/)?internal/")
    endif()
    foreach(file IN LISTS files)
      get_filename_component(directory "${view}/${file}" DIRECTORY)
      file(MAKE_DIRECTORY "${directory}")
      file(CREATE_LINK "${VASKMERE_ENGINE_DIR}/${file}" "${view}/${file}" SYMBOLIC)
    endforeach()
    if(folder STREQUAL name)
      _vaskmere_check_includes(${name} "${closure}" "${files}")
    endif()
  endforeach()

  file(MAKE_DIRECTORY "${view}/.api" "${view}/.sqlite")
  file(CREATE_LINK "${VASKMERE_ENGINE_DIR}/include/vaskmere.h" "${view}/.api/vaskmere.h" SYMBOLIC)
  file(CREATE_LINK "${VASKMERE_ENGINE_DIR}/sqlite/vaskmere_hooks.h" "${view}/.sqlite/vaskmere_hooks.h" SYMBOLIC)

  # Each source is compiled through a one-line unit that includes it by its link's path: a compiler
  # launcher that resolves the links of the files it is given (ccache does, to make paths relative)
  # would otherwise compile the source where it lies, and its relative includes would leave the
  # view. The units stay outside the view, which is made again at every configure, so that an
  # unchanged unit keeps its time.
  set(units "")
  foreach(source IN LISTS LAYER_SOURCES)
    set(unit "${VASKMERE_LAYER_VIEWS}/${name}.units/${source}")
    file(CONFIGURE OUTPUT "${unit}" CONTENT "#include \"${view}/${name}/${source}\"\n")
    list(APPEND units "${unit}")
  endforeach()
  add_library(vaskmere_${name} OBJECT ${units})
  # Included from its unit, a source counts as a header, where GCC warns for every class holding a
  # type of the file's anonymous namespace; in the source itself that is as intended.
  target_compile_options(vaskmere_${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  target_include_directories(vaskmere_${name} PRIVATE "${view}" "${view}/.api" ${PINNED_BLAKE3_DIR})
  # SQLite's internal headers as vaskmere_sqlite_internals gives them, but for its root in the tree.
  target_include_directories(vaskmere_${name} SYSTEM PRIVATE
    "${SQLITE_STANDALONE_INCLUDE_DIR}" "${SQLITE_SPLIT_DIR}" "${view}/.sqlite")
  target_compile_definitions(vaskmere_${name} PRIVATE SQLITE_PRIVATE=extern ${SQLITE_OPTIONS})
  add_dependencies(vaskmere_${name} vaskmere_sqlite)
  target_link_libraries(vaskmere_${name} PRIVATE OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
  foreach(lower IN LISTS LAYER_BELOW)
    target_link_libraries(vaskmere_${name} PRIVATE vaskmere_${lower})
  endforeach()
  target_sources(vaskmere PRIVATE $<TARGET_OBJECTS:vaskmere_${name}>)
endfunction()
