// Conflicts that lie only in the shadow tables a full-text or vector table derives from its other
// data are not conflicts the user can settle: the merge drops them and rebuilds the virtual tables
// after installation, or refuses when such a table cannot be rebuilt from the merged rows.
#pragma once

#include <cstdint>

#include "objects/conflicts_blob.h"
#include "sqlite3.h"

// When every conflict table is a data conflict in a shadow table of an fts3/4/5, rtree or vec1
// table of the main schema: rebuildable owners join `rebuildNames` (when given, first occurrence
// order) and the conflicts are dropped (both counts 0); an owner that cannot be rebuilt leaves the
// list as it is and puts the refusal into *message (when given and empty). Otherwise nothing
// changes. 0, or 7 out of memory (the list unchanged).
int mergeFilterDerivedShadowConflicts(sqlite3* db, ConflictTable** tables, int32_t* tableCount, int32_t* conflictCount,
                                      char*** rebuildNames, int32_t* rebuildCount, char** message);

// The module name of the virtual table of the main schema with that name; null when main holds no
// virtual table so named. The schema must be loaded.
const char* mergeMainVirtualTableModule(sqlite3* db, const char* name);
