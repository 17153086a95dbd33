// Versioned notes libraries for the library benchmarks: the version-2 schema, `notes` notes with
// valid documents, committed, and `commits` commits in all (the later ones each change one note).
// Made once per process and size in `folder`.
#pragma once

#include <string>

#include <sqlite3.h>

#include "disk_dir.h"

// Runs every statement; aborts on an error.
void execOrAbort(sqlite3* db, const std::string& sql);
// The n-th note id, upper case.
std::string benchNoteID(int n);
std::string notesLibrary(const DiskDir& folder, int notes, int commits = 1);
