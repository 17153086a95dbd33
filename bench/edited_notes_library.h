// A notes library written by the application's own database worker, as a user's grows: noteCount
// notes of 1 to 4 KB (every tenth accented) committed as "Seed", then editCommits commits that
// each edit the next note in turn. Needs a running Qt application (the worker's jobs finish on it).
#pragma once

#include <string>
#include <vector>

#include "document/note.h"

// Writes the library at path and returns the notes as its last commit holds them.
std::vector<document::Note> writeEditedNotesLibrary(const std::string& path, int noteCount, int editCommits);
