# cmake -DROOT=<dir> -DPREFIX=<text> -DFOLDER=<folder> -DALLOWED=<folders> -DFILES=<files> -DSTAMP=<file>
#   -P CheckFolderIncludes.cmake
# The build's side of a folder's include check: an include added after the last configure is
# refused by the next build, with the message the configure gives. Touches STAMP when none is.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/IncludeDirection.cmake")
pallimer_folder_includes_check("${ROOT}" "${PREFIX}" "${FOLDER}" "${ALLOWED}" "${FILES}")
file(TOUCH "${STAMP}")
