// The state of a library that a power loss must keep whole, as text that two libraries share exactly
// when they hold the same state: the default branch; every branch's head commit, working and staged
// tables and merge, conflict, violation and rebase state (as the library reads them back: a working set
// recorded at an older head counts as the head's tables); tags and AUTOINCREMENT sequences; and the
// rows of the tables the library opens on, by count and digest. Hashes name the content, and the
// integrity check that comes first reads every chunk they reach.
#pragma once

#include <filesystem>
#include <string>

#include "disk_model.h"

namespace crash {

// What a library holds before anything was committed to it: no file, or only the first commit.
inline constexpr const char* kNewLibrary = "(new library)";

// Opens the file read-write as the application would (it may be changed by that) and describes it;
// a library that does not open or check is described by why.
std::string libraryState(const std::filesystem::path& file);

// The state of the library named `library` in the image, which is written out into the scratch folder
// to be opened.
std::string imageState(const Image& image, const std::string& library, const std::filesystem::path& scratch);

}  // namespace crash
